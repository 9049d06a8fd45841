// The osteotomy object: construction, the thickness rule and its message, the UI mesh made
// through the interface factory and aligned with the object, copy, Clone and the Qt identity.

#include "support/Meshes.h"
#include "support/RecordingUIStl.h"
#include <Exceptions.h>
#include <InterfaceFactory.h>
#include <UIOsteotomy.h>
#include <UIOsteotomy_AsFriend.h>

#include <QCoreApplication>
#include <QTranslator>
#include <gtest/gtest.h>

#include <any>
#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

using Kol::DataModel::HandlerMap;
using Kol::DataModel::UIOsteotomy;
using Kind = KolTest::UIStlCall::Kind;

// The low 32 bits. The alignment tests expect this very mask in the SetVisible call, and IsVisible
// over it gives false as soon as one of its views is hidden.
constexpr ViewSelector kOwnViews = 0xFFFFFFFFull;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Listed out of alphabetical order, so the constructor test can tell iteration by key from
// iteration as listed. Each call builds a fresh map, which lets a test move one in and compare the
// result with another.
HandlerMap SomeHandlers() {
    return {{L"Medial", {0.0, 10.0, 0.0}}, {L"Anterior", {0.0, 0.0, 12.0}}, {L"Lateral", {11.0, 0.0, 0.0}}};
}

// Lets whatever the constructor throws pass through, so tests also use it to provoke a refusal:
// 0.0 breaks the thickness rule, and any value fails while the creator is unusable.
std::unique_ptr<UIOsteotomy> MakeOsteotomy(double thickness = 1.5) {
    return std::make_unique<UIOsteotomy>(L"Planar", SomeHandlers(), KolTest::MakeTetrahedron(), thickness);
}

// A mesh that counts how many of its kind are alive, to see that a refused one is released.
class CountedMesh : public MStlBase {
public:
    // Keeps a reference to the caller's counter, which must therefore outlive the mesh and
    // whatever ends up owning it.
    explicit CountedMesh(int& alive)
        : alive(alive) {
        ++alive;
    }
    ~CountedMesh() override { --alive; }

private:
    int& alive;
};

// Whether the exception is of type E (or derived from it).
template <class E> bool Holds(const std::exception_ptr& error) {
    // The pointer must not be null, as std::rethrow_exception has no defined behaviour for that.
    // Callers that cannot be sure of an error check for null first.
    try {
        std::rethrow_exception(error);
    } catch (const E&) {
        return true;
    } catch (...) {
        return false;
    }
}

// Gives null when the action ends normally. The returned pointer keeps the exception alive after
// the handler, so one error can be tested against several types in turn.
std::exception_ptr ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// Puts the host's own UI mesh creator back after a test that replaced or removed it.
class HostCreatorRestored : public ::testing::Test {
protected:
    // The factory is one shared instance, so a broken creator left behind would make every later
    // construction in this program fail. TearDown also runs when an ASSERT has ended the test
    // early.
    void TearDown() override { Tavmir::RegisterUIStlCreator(); }
};

// --- Construction ---

TEST(UIOsteotomyConstructor, ValidInput_TakesOverTypeHandlersAndMesh) {
    HandlerMap handlers = SomeHandlers();
    std::unique_ptr<MStlBase> mesh = KolTest::MakeTetrahedron();
    // Noted before the move, since mesh is null afterwards. The check further down compares this
    // address to show that the same mesh was handed over and not a copy.
    const MStlBase* given = mesh.get();
    const UIOsteotomy osteotomy(L"Planar", std::move(handlers), std::move(mesh), 2.0);

    // std::move by itself is only a cast. The empty map shows that the constructor really took the
    // entries.
    EXPECT_TRUE(handlers.empty());
    EXPECT_EQ(osteotomy.GetType(), L"Planar");
    const HandlerMap expected = SomeHandlers();
    EXPECT_EQ(osteotomy.GetHandlerCoordinates(), expected);
    std::vector<std::wstring> names;
    for (const auto& entry : osteotomy.GetHandlerCoordinates()) {
        names.push_back(entry.first);
    }
    // Sorted by name, although SomeHandlers lists Medial first.
    EXPECT_EQ(names, (std::vector<std::wstring>{L"Anterior", L"Lateral", L"Medial"}));
    EXPECT_EQ(osteotomy.GetThickness(), 2.0);
    EXPECT_EQ(UIOsteotomy::AsFriend::GetUIStl(osteotomy).GetStl(), given);
    EXPECT_TRUE(osteotomy.IsClean());
    EXPECT_TRUE(osteotomy.IsValid());
}

TEST(UIOsteotomyConstructor, EmptyTypeAndHandlers_AcceptedButNotValid) {
    const UIOsteotomy osteotomy(L"", HandlerMap{}, KolTest::MakeTetrahedron(), 1.0);
    EXPECT_TRUE(osteotomy.GetType().empty());
    EXPECT_TRUE(osteotomy.GetHandlerCoordinates().empty());
    EXPECT_TRUE(osteotomy.IsClean());
    EXPECT_FALSE(osteotomy.IsValid());
}

TEST(UIOsteotomyConstructor, NullMesh_RefusedAsUIStlAlwaysHoldsOne) {
    // Type, handlers and thickness are all acceptable here, so the missing mesh is the one reason
    // left for the refusal. It is reported as a standard exception, unlike a bad thickness, which
    // gives ValueError.
    EXPECT_THROW(UIOsteotomy(L"Planar", SomeHandlers(), nullptr, 1.0), std::invalid_argument);
}

// --- Thickness rule ---

struct AcceptedThickness {
    const char* name;
    double value;
};

// GoogleTest finds this overload through the argument's namespace and prints the row's name in
// failure messages in place of its raw bytes.
void PrintTo(const AcceptedThickness& row, std::ostream* out) {
    *out << row.name;
}

class ThicknessAccepted : public ::testing::TestWithParam<AcceptedThickness> {};

TEST_P(ThicknessAccepted, Constructor_StoresValueUnchanged) {
    const auto osteotomy = MakeOsteotomy(GetParam().value);
    // Exact comparison is right here: the value is stored and not computed, so not even the last
    // bit may differ.
    EXPECT_EQ(osteotomy->GetThickness(), GetParam().value);
}

// The limit itself is accepted: 0.001 passes here, while 0.0009999 is refused below. GoogleTest
// requires these names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(UIOsteotomy, ThicknessAccepted,
                         ::testing::Values(AcceptedThickness{"Minimum", 0.001},
                                           AcceptedThickness{"JustAboveMinimum", 0.0010000001},
                                           AcceptedThickness{"Typical", 1.5}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefusedThickness {
    const char* name;
    double value;
    const char* shown; // how the message writes the value
};

void PrintTo(const RefusedThickness& row, std::ostream* out) {
    *out << row.name;
}

class ThicknessRefused : public ::testing::TestWithParam<RefusedThickness> {};

TEST_P(ThicknessRefused, Constructor_ThrowsValueErrorWithMessageAndReleasesInput) {
    const RefusedThickness& row = GetParam();
    int meshesAlive = 0;
    HandlerMap handlers = SomeHandlers();
    try {
        // When the constructor throws, the osteotomy's own destructor does not run. The mesh must
        // then be freed by the unwinding of whatever holds it at that point, which brings the
        // counter back to 0.
        UIOsteotomy osteotomy(L"Planar", std::move(handlers), std::make_unique<CountedMesh>(meshesAlive),
                              row.value);
        FAIL() << "thickness accepted";
    } catch (const Orba::Exceptions::ValueError& error) {
        EXPECT_EQ(error.What(),
                  QStringLiteral("Incorrect value of thickness: %1. Value of thickness should be "
                                 "greater or equal 0.001 mm.")
                      .arg(QLatin1String(row.shown)));
    }
    EXPECT_EQ(meshesAlive, 0);
    // A refusal still uses up the caller's handlers: they are taken before the throw and not given
    // back.
    EXPECT_TRUE(handlers.empty());
}

// The message writes the value in the short general form: 0.0009999 stays as it is, while
// 0.0000001 becomes 1e-07. NaN needs a row of its own because every ordering comparison with it is
// false, so a plain "less than 0.001" test would let it through.
INSTANTIATE_TEST_SUITE_P(UIOsteotomy, ThicknessRefused,
                         ::testing::Values(RefusedThickness{"JustBelowMinimum", 0.0009999, "0.0009999"},
                                           RefusedThickness{"Zero", 0.0, "0"},
                                           RefusedThickness{"MinusOne", -1.0, "-1"},
                                           RefusedThickness{"MinusHalf", -0.5, "-0.5"},
                                           RefusedThickness{"Tiny", 0.0000001, "1e-07"},
                                           RefusedThickness{"NaN", kNaN, "nan"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UIOsteotomyThickness, RefusedValue_ErrorIsHostFamilyAndCopiesCarryMessage) {
    try {
        MakeOsteotomy(0.0);
        FAIL() << "thickness accepted";
    } catch (const Orba::Exceptions::IException& error) {
        // Caught as the host's base exception, then checked for its real type: code that handles
        // only IException sees this error too.
        EXPECT_NE(dynamic_cast<const Orba::Exceptions::ValueError*>(&error), nullptr);
        // The cast comes first, so auto deduces ValueError and the copy is a whole one, not cut
        // down to the base.
        const auto copy = dynamic_cast<const Orba::Exceptions::ValueError&>(error);
        EXPECT_EQ(copy.What(), error.What());
        EXPECT_FALSE(copy.What().isEmpty());
    }
}

// Translates the thickness message under "ExcCtx" with the placeholders swapped, and records
// every question it is asked.
class ThicknessTranslator : public QTranslator {
public:
    struct Question {
        QByteArray context;
        QByteArray source;
        bool hasDisambiguation;
        int n;
    };
    // Must match the source text character by character, as translate compares with qstrcmp. The
    // minimum is the placeholder %2 here and not a fixed 0.001, which lets a translation move it.
    static constexpr const char* kSource =
        "Incorrect value of thickness: %1. Value of thickness should be greater or equal %2 mm.";

    QString translate(const char* context, const char* sourceText, const char* disambiguation,
                      int n) const override {
        // The strings are copied into byte arrays, so a recorded question does not depend on the
        // caller's pointers after the call.
        questions.push_back({context, sourceText, disambiguation != nullptr, n});
        if (qstrcmp(context, "ExcCtx") == 0 && qstrcmp(sourceText, kSource) == 0) {
            return QString::fromUtf8("Épaisseur minimale %2 mm ; reçue : %1.");
        }
        // A null string means "no translation": Qt then asks the next translator and in the end
        // falls back to the source text.
        return QString();
    }
    // No translation file is loaded, so the base class would report itself empty, and
    // installTranslator returns false for an empty translator.
    bool isEmpty() const override { return false; }

    // Mutable because translate is const in QTranslator and still has to record.
    mutable std::vector<Question> questions;
};

TEST(UIOsteotomyThickness, TranslatorInstalled_MessageTranslatedUnderExcCtx) {
    ThicknessTranslator translator;
    ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
    const std::exception_ptr error = ErrorOf([] { MakeOsteotomy(-0.5); });
    // Removed before the message is read. The translated text below therefore shows that the
    // message was made when the error was thrown and not when What() is called.
    QCoreApplication::removeTranslator(&translator);

    // Guards the rethrow below: an error of another type would pass its single handler and leave
    // the test as an unexpected exception.
    ASSERT_TRUE(Holds<Orba::Exceptions::ValueError>(error));
    try {
        std::rethrow_exception(error);
    } catch (const Orba::Exceptions::ValueError& refused) {
        // The numbers follow their placeholders and not their position: %1 is the refused -0.5 and
        // %2 the minimum 0.001, though %2 comes first in this translation.
        EXPECT_EQ(refused.What(), QString::fromUtf8("Épaisseur minimale 0.001 mm ; reçue : -0.5."));
    }
    ASSERT_EQ(translator.questions.size(), 1u);
    EXPECT_EQ(translator.questions[0].context, "ExcCtx");
    EXPECT_EQ(translator.questions[0].source, ThicknessTranslator::kSource);
    EXPECT_FALSE(translator.questions[0].hasDisambiguation);
    // Qt's value for a text without a plural count.
    EXPECT_EQ(translator.questions[0].n, -1);
}

// --- UI mesh creation ---

// A UI mesh that is no BaseObject: the alignment cannot reach its slice visibility.
class BareUIStl : public Tavmir::IStl {
public:
    // Both pointers refer to members of this object and are valid only while it lives; the mesh
    // pointer also ends with the next SetStl.
    StlRepresentation GetStlRepresentation() const override { return {mesh.get(), &system}; }
    void SetMColor(VorSDK::Common::Color, ESetAlphaPolicy) override {}
    void SetVisible(bool, ViewSelector) override {}
    void SetCoordinateSystem(const MCoordinateSystem&) override {}
    void GetBoundingBox(BoundingBox3d& box) const override { box = BoundingBox3d(); }
    IStl* Duplicate(int) const override { return new BareUIStl; }
    void SetStl(std::unique_ptr<MStlBase> stl) override { mesh = std::move(stl); }
    MStlBase* GetStl() override { return mesh.get(); }
    const MStlBase* GetStl() const override { return mesh.get(); }
    std::intptr_t HasContent() const override { return 0; }

private:
    // Starts with an empty mesh instead of null, because the alignment asks for the mesh first and
    // changes its storage. The failure is then the cast to BaseObject and not a missing mesh.
    std::unique_ptr<MStlBase> mesh = std::make_unique<MStlBase>();
    MCoordinateSystem system;
};

// Not derived from std::exception, so it shows that even a foreign exception from a creator
// reaches the caller.
struct CreatorFailure {
    int code;
};

// One way to make the creator unusable: install changes the factory's entry, and expected judges
// the exception that the constructor then throws.
struct CreatorCase {
    const char* name;
    std::function<void()> install;
    std::function<bool(const std::exception_ptr&)> expected;
};

// Stores the value as given, without the typed registration helper, so the entry may hold
// something that is no creator at all.
void RegisterStored(std::any stored) {
    Tavmir::InterfaceFactory::Instance().Register(Tavmir::UIStlKey(), std::move(stored));
}

// The rows differ in how far creation gets. std::any_cast accepts only the exact stored type, so
// an empty value, the int 42 and a function returning a raw pointer all end in bad_any_cast. An
// empty function of the right type passes the cast and fails only when called. The last rows run a
// real creator and fail on what it throws or returns.
const CreatorCase kCreatorCases[] = {
    {"NotRegistered", [] { KolTest::UnregisterUIStlCreator(); },
     Holds<Tavmir::InterfaceFactory::InterfaceCreatorIsNotRegistered>},
    {"StoredValueEmpty", [] { RegisterStored(std::any()); }, Holds<std::bad_any_cast>},
    {"StoredValueOfOtherType", [] { RegisterStored(std::any(42)); }, Holds<std::bad_any_cast>},
    {"StoredCreatorOfOtherSignature",
     [] { RegisterStored(std::function<Tavmir::IStl*()>([] { return nullptr; })); },
     Holds<std::bad_any_cast>},
    {"StoredFunctionEmpty", [] { KolTest::RegisterUIStlCreator(Tavmir::UIStlCreator()); },
     Holds<std::bad_function_call>},
    {"CreatorThrows",
     [] {
         // The return type is written out because a body that only throws would be deduced as
         // void.
         KolTest::RegisterUIStlCreator([]() -> std::unique_ptr<Tavmir::IStl> { throw CreatorFailure{7}; });
     },
     [](const std::exception_ptr& error) {
         try {
             std::rethrow_exception(error);
         } catch (const CreatorFailure& failure) {
             // Comparing the code shows that the creator's own exception came through, not a
             // replacement.
             return failure.code == 7;
         } catch (...) {
             return false;
         }
     }},
    // The creator's contract says never null; a null one would be dereferenced at once.
    {"CreatorReturnsNull",
     [] { KolTest::RegisterUIStlCreator([] { return std::unique_ptr<Tavmir::IStl>(); }); },
     Holds<Tavmir::InterfaceFactory::GenericException>},
    {"UIStlIsNoBaseObject",
     [] {
         KolTest::RegisterUIStlCreator(
             [] { return std::unique_ptr<Tavmir::IStl>(std::make_unique<BareUIStl>()); });
     },
     Holds<std::bad_cast>},
};

using UIStlCreation = HostCreatorRestored;

TEST_F(UIStlCreation, CreatorUnusable_ConstructorThrowsAndReleasesMesh) {
    for (const CreatorCase& row : kCreatorCases) {
        SCOPED_TRACE(row.name);
        row.install();
        int meshesAlive = 0;
        HandlerMap handlers = SomeHandlers();
        const std::exception_ptr error = ErrorOf([&] {
            UIOsteotomy osteotomy(L"Planar", std::move(handlers), std::make_unique<CountedMesh>(meshesAlive),
                                  1.0);
        });
        // Must stop the test here: the checks in expected rethrow the pointer, which must not be
        // null.
        ASSERT_NE(error, nullptr);
        EXPECT_TRUE(row.expected(error));
        EXPECT_EQ(meshesAlive, 0);
        EXPECT_TRUE(handlers.empty());
        // Each row starts from a working creator. If the ASSERT above ends the loop early,
        // TearDown does this instead.
        Tavmir::RegisterUIStlCreator();
    }
}

TEST_F(UIStlCreation, NotRegistered_ErrorIsFactoryFamilyWithItsText) {
    KolTest::UnregisterUIStlCreator();
    const std::exception_ptr error = ErrorOf([] { MakeOsteotomy(); });
    // The same error answers to two families, so a caller may catch the factory's own base type or
    // std::logic_error.
    EXPECT_TRUE(Holds<Tavmir::InterfaceFactory::GenericException>(error));
    ASSERT_TRUE(Holds<std::logic_error>(error));
    try {
        std::rethrow_exception(error);
    } catch (const std::logic_error& refused) {
        EXPECT_STREQ(refused.what(), "Such creator was not registered before");
    }
}

TEST_F(UIStlCreation, RegisteredUnderOtherKey_NotFound) {
    KolTest::UnregisterUIStlCreator();
    // The key has two parts, the interface's type name and a further string. A working creator
    // under the same type name but with "extra" must not be found for the default key.
    Tavmir::InterfaceFactory::Instance().Register(
        {typeid(Tavmir::IStl).name(), "extra"}, Tavmir::UIStlCreator([] {
            return std::unique_ptr<Tavmir::IStl>(std::make_unique<Tavmir::UIStl>());
        }));
    EXPECT_THROW(MakeOsteotomy(), Tavmir::InterfaceFactory::InterfaceCreatorIsNotRegistered);
    // TearDown restores only the host's own entry, so this extra one has to be taken out by hand.
    Tavmir::InterfaceFactory::Instance().Unregister({typeid(Tavmir::IStl).name(), "extra"});
}

TEST(UIOsteotomyThickness, Refused_CreatedUIStlReleasedUntouched) {
    KolTest::RecordingUIStlScope spy;
    EXPECT_THROW(MakeOsteotomy(0.0), Orba::Exceptions::ValueError);
    // One UI mesh was created although the thickness is bad: creation comes before the thickness
    // check, and the refusal has to release it again.
    EXPECT_EQ(spy.Journal().created, 1);
    EXPECT_EQ(spy.Journal().alive, 0);
    // Refused before the alignment: the UI mesh was never touched.
    EXPECT_TRUE(spy.Journal().calls.empty());
}

// --- Alignment of the UI mesh ---

TEST(UIOsteotomyInitUIStl, PublicConstructor_AlignsThenHandsOverMesh) {
    // Declared before the osteotomy, so the recorder is in place when the UI mesh is created and
    // is destroyed only after it.
    KolTest::RecordingUIStlScope spy;
    std::unique_ptr<MStlBase> mesh = KolTest::MakeTetrahedron();
    const MStlBase* given = mesh.get();
    const UIOsteotomy osteotomy(L"Planar", SomeHandlers(), std::move(mesh), 1.0);

    const std::vector<KolTest::UIStlCall> calls = spy.Journal().CallsTo(0);
    // An ASSERT, because the lines below index calls up to 5. SetStl comes last: the given mesh
    // arrives only once colour, visibility and coordinate system are set.
    ASSERT_EQ(spy.Journal().KindsOf(0),
              (std::vector<Kind>{Kind::GetStl, Kind::SetMColor, Kind::SetSliceVisible, Kind::SetVisible,
                                 Kind::SetCoordinateSystem, Kind::SetStl}));
    // The storage switch to the standard form comes right after GetStl, before anything else.
    EXPECT_TRUE(calls[0].meshCompact);
    EXPECT_FALSE(calls[1].meshCompact);
    EXPECT_EQ(calls[1].color, osteotomy.GetMColor());
    EXPECT_EQ(calls[1].alphaPolicy, 0);
    EXPECT_EQ(calls[2].flag, osteotomy.IsSliceVisible());
    EXPECT_EQ(calls[3].flag, osteotomy.IsVisible(kOwnViews));
    EXPECT_EQ(calls[3].views, kOwnViews);
    EXPECT_EQ(calls[4].system, osteotomy.GetCoordinateSystem());
    EXPECT_EQ(calls[5].mesh, given);
    EXPECT_EQ(UIOsteotomy::AsFriend::GetUIStl(osteotomy).GetStl(), given);
}

// --- Copy and Clone ---

// An osteotomy with a display state of its own and both edits pending.
class UIOsteotomyClone : public ::testing::Test {
protected:
    // The two edits at the end stay pending: the committed thickness remains 1.5 with 2.5 waiting,
    // and Lateral remains at {11, 0, 0} with {12, 1, 0} waiting.
    UIOsteotomyClone() {
        source = MakeOsteotomy(1.5);
        source->SetMColor({0.25f, 0.5f, 0.75f, 0.5f}, Orba::IObject::ESetAlphaPolicy(0));
        source->SetVisible(false, 0x1); // so not visible in all of the own views
        source->SetSliceVisible(false);
        MCoordinateSystem moved;
        moved.origin = {5.0, -3.0, 2.0};
        source->SetCoordinateSystem(moved);
        source->SetLabel(L"Cut 1"); // stays the osteotomy's own
        source->SetHandlerPosition(L"Lateral", {12.0, 1.0, 0.0});
        source->SetThickness(2.5);
    }

    // Must stay declared before source. Members are destroyed in reverse order, so the recorder
    // outlives the UI mesh it watches; it also exists before the constructor body creates that
    // mesh, which thus gets number 0.
    KolTest::RecordingUIStlScope spy;
    std::unique_ptr<UIOsteotomy> source;
};

TEST_F(UIOsteotomyClone, Clone_CopiesCommittedAndPendingState) {
    const std::unique_ptr<UIOsteotomy> clone(source->Clone());
    EXPECT_EQ(clone->GetType(), source->GetType());
    EXPECT_EQ(clone->GetHandlerCoordinates(), source->GetHandlerCoordinates());
    // GetThickness gives the committed value, not the pending 2.5, which is checked separately
    // below.
    EXPECT_EQ(clone->GetThickness(), 1.5);
    EXPECT_EQ(UIOsteotomy::AsFriend::GetPendingHandler(*clone),
              UIOsteotomy::AsFriend::GetPendingHandler(*source));
    EXPECT_EQ(UIOsteotomy::AsFriend::GetPendingThickness(*clone), std::optional<double>(2.5));
    EXPECT_FALSE(clone->IsClean());
    EXPECT_FALSE(source->IsClean());
}

TEST_F(UIOsteotomyClone, Clone_OwnUIStlAlignedWithCopy) {
    // Drops the calls made while the fixture was set up but not the numbering, so the clone's UI
    // mesh is still number 1.
    spy.Journal().calls.clear();
    const std::unique_ptr<UIOsteotomy> clone(source->Clone());

    const Tavmir::IStl& own = UIOsteotomy::AsFriend::GetUIStl(*clone);
    const Tavmir::IStl& theirs = UIOsteotomy::AsFriend::GetUIStl(*source);
    EXPECT_NE(&own, &theirs);
    // Different mesh objects with bitwise equal contents: the geometry is copied and not shared.
    EXPECT_NE(own.GetStl(), theirs.GetStl());
    EXPECT_TRUE(own.GetStl()->hybrid->IsBitwiseEqual(*theirs.GetStl()->hybrid));

    // UI mesh 0 is the source's; its duplicate, 1, is the clone's and is aligned last.
    EXPECT_EQ(spy.Journal().KindsOf(0), std::vector<Kind>{Kind::Duplicate});
    const std::vector<KolTest::UIStlCall> calls = spy.Journal().CallsTo(1);
    // One call fewer than in the public constructor: there is no SetStl, as the duplicate already
    // carries its mesh.
    ASSERT_EQ(spy.Journal().KindsOf(1),
              (std::vector<Kind>{Kind::GetStl, Kind::SetMColor, Kind::SetSliceVisible, Kind::SetVisible,
                                 Kind::SetCoordinateSystem}));
    EXPECT_EQ(calls[1].color, (VorSDK::Common::Color{0.25f, 0.5f, 0.75f, 0.5f}));
    EXPECT_EQ(calls[1].alphaPolicy, 0);
    EXPECT_FALSE(calls[2].flag);
    EXPECT_FALSE(calls[3].flag);
    EXPECT_EQ(calls[3].views, kOwnViews);
    EXPECT_EQ(calls[4].system, source->GetCoordinateSystem());
    EXPECT_EQ(clone->GetMColor(), source->GetMColor());
}

TEST_F(UIOsteotomyClone, EditingClone_LeavesSourceUnchanged) {
    const std::unique_ptr<UIOsteotomy> clone(source->Clone());
    // Kept to show later that the source still holds the same mesh object, not merely an equal
    // one.
    const MStlBase* sourceMesh = UIOsteotomy::AsFriend::GetUIStl(*source).GetStl();

    clone->SetHandlerPosition(L"Lateral", {20.0, 0.0, 0.0});
    clone->SetThickness(3.0);
    EXPECT_EQ(UIOsteotomy::AsFriend::GetPendingHandler(*source)->second,
              (MMVector<double, 3>{12.0, 1.0, 0.0}));
    EXPECT_EQ(UIOsteotomy::AsFriend::GetPendingThickness(*source), std::optional<double>(2.5));

    // ReInit commits new handlers, mesh and thickness, which leaves the clone clean. The source
    // must keep its pending edits, its committed values and its own mesh of 4 triangles.
    clone->ReInit(HandlerMap{{L"Lateral", {20.0, 0.0, 0.0}}}, KolTest::MakeTetrahedron(2.0f), 3.0);
    EXPECT_TRUE(clone->IsClean());
    EXPECT_FALSE(source->IsClean());
    EXPECT_EQ(source->GetHandlerCoordinates(), SomeHandlers());
    EXPECT_EQ(source->GetThickness(), 1.5);
    EXPECT_EQ(UIOsteotomy::AsFriend::GetUIStl(*source).GetStl(), sourceMesh);
    EXPECT_EQ(sourceMesh->hybrid->GetTriangleCount(), 4u);
}

TEST_F(UIOsteotomyClone, SourceDestroyed_CloneKeepsItsState) {
    const std::unique_ptr<UIOsteotomy> clone(source->Clone());
    source.reset();
    // Two were alive, the source's and the clone's; only the clone's is left.
    EXPECT_EQ(spy.Journal().alive, 1);
    EXPECT_EQ(clone->GetHandlerCoordinates(), SomeHandlers());
    EXPECT_EQ(UIOsteotomy::AsFriend::GetUIStl(*clone).GetStl()->hybrid->GetTriangleCount(), 4u);
}

TEST_F(UIOsteotomyClone, DuplicateThrows_ErrorPassesAndNothingLeaks) {
    spy.Journal().failDuplicate = true;
    // The result of Clone belongs to the caller. Should it return after all, delete frees the
    // copy, so the failed expectation does not leak as well.
    EXPECT_THROW(delete source->Clone(), std::runtime_error);
    // Only the source's UI mesh remains; the half-built clone left nothing behind.
    EXPECT_EQ(spy.Journal().alive, 1);
    EXPECT_FALSE(source->IsClean());
    EXPECT_EQ(source->GetThickness(), 1.5);
}

TEST_F(UIOsteotomyClone, CloneThroughBaseObject_IsAnOsteotomy) {
    const BaseObject& base = *source;
    // Called through the base, Clone must still build the full type and not a bare BaseObject.
    const std::unique_ptr<BaseObject> clone(base.Clone());
    EXPECT_NE(dynamic_cast<UIOsteotomy*>(clone.get()), nullptr);
}

// --- Destruction ---

TEST(UIOsteotomyDestructor, DeletedThroughAnyBase_ReleasesUIStlAndMesh) {
    // With several base classes, a base pointer may hold another address than the object itself.
    // Deleting through it works only if that base has a virtual destructor, so each one is tried.
    const std::function<void(UIOsteotomy*)> deleters[] = {
        [](UIOsteotomy* o) { delete o; },
        [](UIOsteotomy* o) { delete static_cast<QObject*>(o); },
        [](UIOsteotomy* o) { delete static_cast<MBaseObject*>(o); },
        [](UIOsteotomy* o) { delete static_cast<Tavmir::DataPolymorphism::IHasStlRepresentation*>(o); },
        [](UIOsteotomy* o) { delete static_cast<Orba::IObject*>(o); },
        [](UIOsteotomy* o) { delete static_cast<ISAXReference*>(o); },
        [](UIOsteotomy* o) { delete static_cast<Jask::NotificationCenter::ISubject*>(o); },
    };
    KolTest::RecordingUIStlScope spy;
    int index = 0;
    for (const auto& destroy : deleters) {
        SCOPED_TRACE(index++);
        int meshesAlive = 0;
        // A plain new, because the deleter under test takes the ownership; a smart pointer would
        // delete a second time.
        auto* osteotomy =
            new UIOsteotomy(L"Planar", SomeHandlers(), std::make_unique<CountedMesh>(meshesAlive), 1.0);
        destroy(osteotomy);
        EXPECT_EQ(spy.Journal().alive, 0);
        EXPECT_EQ(meshesAlive, 0);
    }
}

// --- Qt identity ---

TEST(UIOsteotomyQtIdentity, QtMetacast_AnswersOwnNamesAndPassesOthersOn) {
    const auto osteotomy = MakeOsteotomy();
    UIOsteotomy* self = osteotomy.get();

    EXPECT_EQ(self->qt_metacast(nullptr), nullptr);
    EXPECT_EQ(self->qt_metacast("Kol::DataModel::UIOsteotomy"), static_cast<void*>(self));

    // The result is an untyped pointer, so the static_cast below cannot adjust it. qt_metacast
    // must already return the address of the interface part, which may differ from self.
    void* asInterface = self->qt_metacast("Tavmir::DataPolymorphism::IHasStlRepresentation");
    auto* representation = static_cast<Tavmir::DataPolymorphism::IHasStlRepresentation*>(asInterface);
    EXPECT_EQ(representation, static_cast<Tavmir::DataPolymorphism::IHasStlRepresentation*>(self));
    EXPECT_EQ(dynamic_cast<UIOsteotomy*>(representation), self);

    // The qualified name skips the override and calls the base version directly, showing that a
    // name the class does not know itself gets the base's answer.
    EXPECT_EQ(self->qt_metacast("QObject"), self->MBaseObject::qt_metacast("QObject"));
    EXPECT_EQ(self->qt_metacast("QObject"), static_cast<void*>(static_cast<QObject*>(self)));
    EXPECT_EQ(self->qt_metacast("BaseObject"), static_cast<void*>(static_cast<BaseObject*>(self)));
    EXPECT_EQ(self->qt_metacast("Unknown::Class"), nullptr);
    EXPECT_EQ(qobject_cast<UIOsteotomy*>(static_cast<QObject*>(self)), self);
}

TEST(UIOsteotomyQtIdentity, MetaObject_NamesClassAndLinksToMBaseObject) {
    const QMetaObject& meta = UIOsteotomy::staticMetaObject;
    EXPECT_STREQ(meta.className(), "Kol::DataModel::UIOsteotomy");
    EXPECT_EQ(meta.superClass(), &MBaseObject::staticMetaObject);
    // These counts include inherited entries, so equality with the superclass means that the class
    // adds no signals, slots or invokable methods, and no properties, of its own.
    EXPECT_EQ(meta.methodCount(), meta.superClass()->methodCount());
    EXPECT_EQ(meta.propertyCount(), meta.superClass()->propertyCount());
    EXPECT_EQ(meta.classInfoCount(), 0);
    EXPECT_EQ(meta.constructorCount(), 0);

    const auto osteotomy = MakeOsteotomy();
    // The virtual call must give the class's own meta-object; the base's would make the object
    // pass for an MBaseObject in qobject_cast.
    EXPECT_EQ(osteotomy->metaObject(), &meta);
    EXPECT_TRUE(osteotomy->inherits("MBaseObject"));
}

} // namespace
