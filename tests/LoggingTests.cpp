// Library start-up and the log-record recipe: Init's record and its "_source", the level asked
// at every statement, the contract-violation report, and the logger's property formatting.

#include "support/LogCapture.h"
#include "support/Meshes.h"
#include <Library/Kol.DataModel.h>
#include <Logger.h>
#include <UIOsteotomy.h>

#include <QString>
#include <gtest/gtest.h>

#include <cwctype>
#include <fstream>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Tavmir::Logger::Level;

// Sets one level for the test's duration and puts its former state back.
class ScopedLevel {
public:
    // The former state is read in the initializer list, before the body changes the level; the
    // destructor depends on that order.
    ScopedLevel(Level level, bool enabled)
        : level(level)
        , previous(Tavmir::LoggingManager::Instance().IsLevelEnabled(level)) {
        Tavmir::LoggingManager::Instance().EnableLevel(level, enabled);
    }
    // A copy would put the level back a second time, possibly after another scope had changed it.
    ScopedLevel(const ScopedLevel&) = delete;
    ScopedLevel& operator=(const ScopedLevel&) = delete;
    ~ScopedLevel() { Tavmir::LoggingManager::Instance().EnableLevel(level, previous); }

private:
    Level level;
    bool previous;
};

// Lines count from 1: the loop reads number lines and keeps the last. If the file is missing or
// ends too early, getline fails and the result is empty, which no statement text matches. A last
// line without a newline is still returned.
std::string LineOfFile(const std::wstring& path, unsigned long number) {
    std::ifstream file(QString::fromStdWString(path).toLocal8Bit().toStdString());
    std::string line;
    for (unsigned long i = 0; i < number && std::getline(file, line); ++i) {
    }
    return file ? line : std::string();
}

// A "_source" value is exactly path, ":", line; the path names the source file of the statement
// and the line holds the statement.
::testing::AssertionResult NamesStatement(const std::wstring& value, const std::wstring& fileSuffix,
                                          const std::string& statementText) {
    // The last colon is the separator, since a path may hold one itself: "C:/a.cpp:10" gives
    // "C:/a.cpp" and "10".
    const std::size_t colon = value.rfind(L':');
    if (colon == std::wstring::npos) {
        return ::testing::AssertionFailure() << "no ':' in the value";
    }
    const std::wstring path = value.substr(0, colon);
    const std::wstring line = value.substr(colon + 1);
    // The length is compared first, because the unsigned subtraction would wrap around for a path
    // shorter than the suffix.
    if (path.size() < fileSuffix.size() ||
        path.compare(path.size() - fileSuffix.size(), fileSuffix.size(), fileSuffix)) {
        return ::testing::AssertionFailure() << "path does not end in the source file";
    }
    // With the digit loop below, this makes std::stoul certain to succeed: at most six digits and
    // nothing else. "10" passes, while "010" and "1234567" do not.
    if (line.empty() || line[0] == L'0' || line.size() > 6) {
        return ::testing::AssertionFailure() << "line is not a plain decimal number";
    }
    for (wchar_t c : line) {
        if (!std::iswdigit(c)) {
            return ::testing::AssertionFailure() << "line is not a plain decimal number";
        }
    }
    const std::string text = LineOfFile(path, std::stoul(line));
    if (text.find(statementText) == std::string::npos) {
        return ::testing::AssertionFailure() << "the named line is \"" << text << "\"";
    }
    return ::testing::AssertionSuccess();
}

// One record of the library's recipe: category "Tavmir", the level and message given, and the one
// property "_source" naming the line of the statement in the file given.
void ExpectLibraryRecord(const Tavmir::LogRecord& record, Level level, const char* message,
                         const std::wstring& fileSuffix) {
    EXPECT_EQ(record.category, L"Tavmir");
    EXPECT_EQ(record.level, level);
    EXPECT_EQ(record.message, QString::fromLatin1(message));
    // Fatal, unlike the checks above it, because the lines below index the first property.
    ASSERT_EQ(record.properties.size(), 1u);
    EXPECT_EQ(record.properties[0].first, L"_source");
    // The message is searched for with its quotes, so the line named by "_source" must hold the
    // complete string literal. Splitting the literal over two source lines would fail this.
    EXPECT_TRUE(NamesStatement(record.properties[0].second, fileSuffix, '"' + std::string(message) + '"'))
        << QString::fromStdWString(record.properties[0].second).toStdString();
}

// --- Init ---

TEST(Init, LevelEnabled_WritesOneRecordWithOnlySource) {
    KolTest::LogCapture capture({Level(5)});
    Kol::DataModel::Init();

    ASSERT_EQ(capture.Records().size(), 1u);
    ExpectLibraryRecord(capture.Records()[0], Level(5), "Kol.DataModel library initialized",
                        L"Library/Kol.DataModel.cpp");
    const std::wstring source = capture.Records()[0].properties.at(0).second;
    // Host tools match on the documented line.
    EXPECT_EQ(source.substr(source.rfind(L':')), L":10");
}

TEST(Init, LevelDisabled_WritesNothing) {
    // Every other level on, so that only level 5 decides.
    std::vector<Level> others{Level(0), Level(1), Level(2), Level(3), Level(4)};
    KolTest::LogCapture capture(others);
    const ScopedLevel off(Level(5), false);
    Kol::DataModel::Init();
    EXPECT_TRUE(capture.Records().empty());
}

TEST(Init, CalledTwice_TwoEqualRecords) {
    KolTest::LogCapture capture({Level(5)});
    Kol::DataModel::Init();
    Kol::DataModel::Init();

    ASSERT_EQ(capture.Records().size(), 2u);
    const Tavmir::LogRecord& first = capture.Records()[0];
    const Tavmir::LogRecord& second = capture.Records()[1];
    EXPECT_EQ(first.category, second.category);
    EXPECT_EQ(first.level, second.level);
    EXPECT_EQ(first.message, second.message);
    // Both records come from the same statement, so even "_source" has to agree.
    EXPECT_EQ(first.properties, second.properties);
}

TEST(Init, LevelToggledBetweenCalls_AskedAnewEachTime) {
    KolTest::LogCapture capture;
    {
        const ScopedLevel on(Level(5), true);
        Kol::DataModel::Init();
    }
    {
        const ScopedLevel off(Level(5), false);
        Kol::DataModel::Init();
    }
    // The one record belongs to the first call. Had the library remembered the enabled state from
    // that call, the second would have made it two.
    EXPECT_EQ(capture.Records().size(), 1u);
}

// --- Contract-violation report ---

// Two handlers edited at once: the osteotomy's contract violation.
void EditTwoHandlers() {
    Kol::DataModel::UIOsteotomy osteotomy(L"Planar", {{L"A", {0.0, 0.0, 0.0}}, {L"B", {1.0, 0.0, 0.0}}},
                                          KolTest::MakeTetrahedron(), 1.0);
    osteotomy.SetHandlerPosition(L"A", {0.5, 0.0, 0.0});
    osteotomy.SetHandlerPosition(L"B", {1.5, 0.0, 0.0});
}

struct ViolationCase {
    const char* name;
    bool levelEnabled;
    std::size_t records;
};

TEST(ContractViolation, AnyLevelState_ThrowsLogicErrorAndLogsOnlyWhenEnabled) {
    // The exception is expected in both rows; the level decides only whether a record goes with
    // it.
    const ViolationCase cases[] = {{"LevelEnabled", true, 1}, {"LevelDisabled", false, 0}};
    for (const ViolationCase& row : cases) {
        SCOPED_TRACE(row.name);
        KolTest::LogCapture capture;
        const ScopedLevel level(Level(0), row.levelEnabled);
        try {
            EditTwoHandlers();
            // Reached only if nothing was thrown. It records a failure without throwing, so the
            // handler below does not take it for the violation.
            ADD_FAILURE() << "no contract violation";
        } catch (const std::logic_error& error) {
            EXPECT_STREQ(error.what(), "Osteotomy: Multiple pending handlers editing.");
        }
        ASSERT_EQ(capture.Records().size(), row.records);
        if (row.records == 0) {
            continue;
        }
        ExpectLibraryRecord(capture.Records()[0], Level(0), "Osteotomy: Multiple pending handlers editing.",
                            L"Kol.DataModel/UIOsteotomy.cpp");
    }
}

// --- Logger properties ---

// Writes a fixed text to a wide stream, or throws what it is told to.
struct Streamed {
    // Left empty, the value streams normally; otherwise it is called and is meant to throw.
    std::function<void()> fail;
};

// The failure comes before any output, so no partial text reaches the stream. The operator is
// found through the namespace of Streamed, which must therefore stay the same as its own.
std::wostream& operator<<(std::wostream& out, const Streamed& value) {
    if (value.fail) {
        value.fail();
    }
    return out << L"streamed";
}

std::vector<std::pair<std::wstring, std::wstring>>
PropertiesAfter(const std::function<void(Tavmir::BaseLogger&)>& fill) {
    // The capture has to outlive the logger. The inner block ends the logger first, and the record
    // is expected to have been delivered by then.
    KolTest::LogCapture capture;
    {
        const std::wstring category = L"Tavmir";
        Tavmir::BaseLogger logger(category, Level(3), QStringLiteral("message"));
        fill(logger);
    }
    // With no record captured this yields an empty list, so the caller's size check fails instead
    // of an index running past the end.
    return capture.Records().empty() ? std::vector<std::pair<std::wstring, std::wstring>>{}
                                     : capture.Records()[0].properties;
}

struct FormatCase {
    const char* name;
    std::function<void(Tavmir::BaseLogger&)> set;
    const wchar_t* stored;
};

// Only floating-point values get the four decimals: 1.0 / 3.0 becomes "0.3333" and 1e7 is written
// out in full rather than with an exponent, while 42 stays "42". Text that happens to hold "2.5"
// is kept as it is.
TEST(SetProperty, Value_StoredAsTextWithFourFixedDecimals) {
    const FormatCase cases[] = {
        {"WideString", [](auto& l) { l.SetProperty(L"k", std::wstring(L"/src/a.cpp:10")); },
         L"/src/a.cpp:10"},
        {"WideLiteral", [](auto& l) { l.SetProperty(L"k", L"text 2.5"); }, L"text 2.5"},
        {"Double", [](auto& l) { l.SetProperty(L"k", 2.5); }, L"2.5000"},
        {"DoubleRounded", [](auto& l) { l.SetProperty(L"k", 1.0 / 3.0); }, L"0.3333"},
        {"LargeDouble", [](auto& l) { l.SetProperty(L"k", 1e7); }, L"10000000.0000"},
        {"Integer", [](auto& l) { l.SetProperty(L"k", 42); }, L"42"},
    };
    for (const FormatCase& row : cases) {
        SCOPED_TRACE(row.name);
        const auto properties = PropertiesAfter(row.set);
        ASSERT_EQ(properties.size(), 1u);
        EXPECT_EQ(properties[0].first, L"k");
        EXPECT_EQ(properties[0].second, row.stored);
    }
}

TEST(SetProperty, ConversionThrowsStandardException_PropertyDroppedRecordDelivered) {
    KolTest::LogCapture capture;
    {
        const std::wstring category = L"Tavmir";
        Tavmir::BaseLogger logger(category, Level(3), QStringLiteral("message"));
        // The chain runs on past the failing property, so SetProperty must return the same logger
        // even when it drops a value.
        Tavmir::BaseLogger& returned =
            logger.SetProperty(L"before", 1)
                .SetProperty(L"dropped", Streamed{[] { throw std::runtime_error("no text"); }})
                .SetProperty(L"after", Streamed{});
        EXPECT_EQ(&returned, &logger);
    }
    ASSERT_EQ(capture.Records().size(), 1u);
    EXPECT_EQ(capture.Records()[0].message, QStringLiteral("message"));
    // The failed property leaves no empty entry behind. The last value is of the same type as the
    // dropped one, which shows that one failure does not spoil the next conversion.
    const std::vector<std::pair<std::wstring, std::wstring>> expected{{L"before", L"1"},
                                                                      {L"after", L"streamed"}};
    EXPECT_EQ(capture.Records()[0].properties, expected);
}

TEST(SetProperty, ConversionThrowsOtherException_PropagatesRecordStillDelivered) {
    // It does not derive from std::exception, so a handler for standard exceptions lets it
    // through.
    struct NotStandard {};
    KolTest::LogCapture capture;
    try {
        const std::wstring category = L"Tavmir";
        // The logger lives inside the try block, so unwinding destroys it before the records are
        // read below.
        Tavmir::BaseLogger logger(category, Level(3), QStringLiteral("message"));
        logger.SetProperty(L"k", Streamed{[] { throw NotStandard{}; }});
        ADD_FAILURE() << "the exception was swallowed";
    } catch (const NotStandard&) {
    }
    ASSERT_EQ(capture.Records().size(), 1u);
    EXPECT_TRUE(capture.Records()[0].properties.empty());
}

} // namespace
