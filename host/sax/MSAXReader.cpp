#include "MSAXReader.h"

#include "ISAXPersistBase.h"
#include "ISAXTextPolicy.h"
#include "ProjectFileError.h"
#include "XmlText.h"

#include <QIODevice>

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <stdexcept>

namespace {

// Bytes handed to the parser at a time (its length argument is an int).
constexpr std::size_t SliceSize = std::size_t{1} << 18;
// Text buffers larger than this are released after their element.
constexpr std::size_t KeptCapacity = std::size_t{1} << 16;
// Characters of an open element's name kept converted while its children are read.
constexpr std::size_t KeptNameCapacity = 1024;

bool IsXmlSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

int ToInt(XML_Size value) {
    return value > static_cast<XML_Size>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                          : static_cast<int>(value);
}

// The parser's error in plain words.
QString Describe(XML_Error code) {
    switch (code) {
    case XML_ERROR_NO_ELEMENTS:
        return QStringLiteral("no root element (the file is empty or cut short)");
    case XML_ERROR_UNCLOSED_TOKEN:
    case XML_ERROR_PARTIAL_CHAR:
        return QStringLiteral("the file is cut short");
    case XML_ERROR_INVALID_TOKEN:
        return QStringLiteral("invalid character or markup (text must be valid in the file's encoding, "
                              "UTF-8 unless declared)");
    case XML_ERROR_BAD_CHAR_REF:
        return QStringLiteral("a reference to a character XML 1.0 does not allow");
    case XML_ERROR_JUNK_AFTER_DOC_ELEMENT:
        return QStringLiteral("content after the root element (a document has one root element)");
    case XML_ERROR_DUPLICATE_ATTRIBUTE:
        return QStringLiteral("an attribute appears twice in one element");
    case XML_ERROR_UNDEFINED_ENTITY:
        return QStringLiteral("a reference to an undefined entity");
    case XML_ERROR_UNKNOWN_ENCODING:
        return QStringLiteral("the declared encoding is not supported (UTF-8, UTF-16, ISO-8859-1 and "
                              "US-ASCII are)");
    case XML_ERROR_INCORRECT_ENCODING:
        return QStringLiteral("the declared encoding does not match the file's bytes");
    case XML_ERROR_TAG_MISMATCH:
        return QStringLiteral("an end tag does not match the element opened last");
    case XML_ERROR_NO_MEMORY:
        return QStringLiteral("not enough memory");
    default:
        return QString::fromUtf8(XML_ErrorString(code));
    }
}

// An element's name for a message: a long one cut short, where a character begins.
QString Shown(const std::string& name) {
    constexpr std::size_t Most = 60;
    if (name.size() <= Most) {
        return QString::fromStdString(name);
    }
    std::size_t end = Most;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) {
        --end;
    }
    return QString::fromUtf8(name.data(), static_cast<int>(end)) + QStringLiteral("...");
}

QString Explain(const std::exception& error) {
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) {
        return QStringLiteral("not enough memory");
    }
    return QString::fromUtf8(error.what());
}

} // namespace

MSAXReader::IDocument::~IDocument() = default;

struct MSAXReader::Impl {
    struct Frame {
        std::string name; // UTF-8, as in the file
        // The name for the helpers; a long one is released while the element's children are read
        // and converted again at its end, so that open elements hold long names in UTF-8 only.
        std::wstring tag;
        int line;
        int column;
        std::size_t textLimit = MSAXReader::DefaultTextLimit;
        bool limited = false; // a helper's text policy gave the limit: a helper reads the text
        bool offered = false;
        bool hadChild = false;
        ISAXPersistBase* taker = nullptr;
        ISAXTextPolicy* sink = nullptr;
    };
    struct Pushed {
        ISAXPersistBase* helper;
        ISAXTextPolicy* policy;
        std::size_t depth;
    };

    Impl(MSAXReader& reader, IDocument& document, std::optional<std::uint64_t> inputSize)
        : reader(reader)
        , document(document)
        , inputSize(inputSize)
        , expectedSize(inputSize.value_or(0))
        , parser(XML_ParserCreate(nullptr)) {
        if (parser == nullptr) {
            throw std::bad_alloc();
        }
        XML_SetUserData(parser, this);
        XML_SetElementHandler(parser, &Impl::OnStart, &Impl::OnEnd);
        XML_SetCharacterDataHandler(parser, &Impl::OnText);
        XML_SetStartDoctypeDeclHandler(parser, &Impl::OnDoctype);
        XML_SetCdataSectionHandler(parser, &Impl::OnCdataStart, &Impl::OnCdataEnd);
        XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
    }
    ~Impl() { XML_ParserFree(parser); }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    MSAXReader& reader;
    IDocument& document;
    std::optional<std::uint64_t> inputSize; // where it is certain
    std::uint64_t expectedSize;
    std::uint64_t fed = 0; // bytes of input taken before the current slice
    XML_Parser parser;
    std::uint64_t held = 0;    // bytes at the end of the parser's input that it holds back unparsed
    std::uint64_t scanned = 0; // bytes handed to the parser, those it scans again included
    // Streamed text taken past the parser (see Feed).
    std::uint64_t parsedEnd = 0; // bytes handed to the parser, the current slice included
    bool streamAtSliceEnd = false;
    bool streaming = false;
    bool finished = false;
    bool inCdata = false;
    XML_Size shiftLine = 0;
    std::size_t shift = 0; // characters taken past the parser on shiftLine

    std::vector<Frame> frames; // the open elements, the root first
    std::vector<Pushed> stack;
    std::string text; // the text of the element not yet offered
    std::string_view offeredText;
    bool haveWide = false;
    std::wstring wide;

    // The first failure inside a callback, rethrown once the parser has stopped.
    std::exception_ptr failure;
    std::size_t failedFrame = 0;

    // --- callbacks: nothing may be thrown through the parser ---------------------------------------

    template <class F> void Guard(F&& f) {
        if (failure) {
            return;
        }
        try {
            f();
        } catch (...) {
            failure = std::current_exception();
            failedFrame = frames.size();
            XML_StopParser(parser, XML_FALSE);
        }
    }

    static void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** attributes) {
        auto* self = static_cast<Impl*>(data);
        self->Guard([&] { self->Start(name, attributes); });
    }
    static void XMLCALL OnEnd(void* data, const XML_Char*) {
        auto* self = static_cast<Impl*>(data);
        self->Guard([&] { self->End(); });
    }
    static void XMLCALL OnText(void* data, const XML_Char* s, int length) {
        auto* self = static_cast<Impl*>(data);
        self->Guard([&] { self->Text(s, static_cast<std::size_t>(length)); });
    }
    static void XMLCALL OnCdataStart(void* data) { static_cast<Impl*>(data)->inCdata = true; }
    static void XMLCALL OnCdataEnd(void* data) { static_cast<Impl*>(data)->inCdata = false; }
    static void XMLCALL OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        auto* self = static_cast<Impl*>(data);
        self->Guard([&] {
            const auto [line, column] = self->DoctypeStart();
            throw Tavmir::SAX::ProjectFileError(
                self->reader.FileName(), line, column,
                QStringLiteral("document type declarations are not allowed in a project file"));
        });
    }

    // The parser reports a document type declaration once it has read its name; the place shown
    // is where it opens, found in the parser's recent input.
    std::pair<int, int> DoctypeStart() const {
        auto [line, column] = Here();
        int offset = 0;
        int size = 0;
        const char* context = XML_GetInputContext(parser, &offset, &size);
        if (context == nullptr) {
            return {line, column};
        }
        const std::string_view before(context, static_cast<std::size_t>(offset));
        const std::size_t open = before.rfind("<!DOCTYPE");
        if (open == std::string_view::npos) {
            return {line, column};
        }
        const std::string_view span = before.substr(open);
        const auto breaks = static_cast<int>(std::count(span.begin(), span.end(), '\n'));
        if (breaks == 0) {
            return {line, column - static_cast<int>(span.size())};
        }
        const std::size_t lineStart = before.rfind('\n', open);
        return {line - breaks,
                static_cast<int>(open - (lineStart == std::string_view::npos ? 0 : lineStart + 1)) + 1};
    }

    // --- the walk -----------------------------------------------------------------------------------

    void Start(const XML_Char* name, const XML_Char** attributes) {
        const std::size_t depth = frames.size();
        if (depth >= 2 && !frames.back().offered) {
            Offer(frames.back());
        }
        if (depth > 0) {
            if (frames.back().sink != nullptr) {
                throw std::runtime_error("an element inside an element that holds only text");
            }
            frames.back().hadChild = true;
        }
        if (depth > 0 && frames.back().tag.capacity() > KeptNameCapacity) {
            std::wstring().swap(frames.back().tag);
        }
        const auto [line, column] = Here();
        Frame frame{name, Tavmir::SAX::XmlText::Wide(name), line, column};
        frames.push_back(std::move(frame));
        text.clear();
        Frame& added = frames.back();
        if (static_cast<int>(depth) > MSAXReader::MaxDepth) {
            throw std::runtime_error("elements are nested deeper than " +
                                     std::to_string(MSAXReader::MaxDepth) + " levels");
        }
        if (depth == 0) {
            MSAXReader::Attributes list;
            for (const XML_Char** a = attributes; *a != nullptr; a += 2) {
                list.emplace_back(a[0], a[1]);
            }
            added.offered = true;
            document.Root(added.tag, list);
            return;
        }
        if (depth == 1) {
            added.offered = true;
            ISAXPersistBase* helper = document.ObjectStart(added.tag);
            stack.clear();
            stack.push_back({helper, dynamic_cast<ISAXTextPolicy*>(helper), 1});
            return;
        }
        const Pushed& top = stack.back();
        if (top.policy != nullptr && top.policy->StreamsText(added.tag)) {
            Offer(added);
            if (added.taker == top.helper) {
                added.sink = top.policy;
                // A start tag that ends where the parser's input ends lets Feed take the text.
                const auto end = static_cast<std::uint64_t>(XML_GetCurrentByteIndex(parser)) +
                                 static_cast<std::uint64_t>(XML_GetCurrentByteCount(parser));
                streamAtSliceEnd = end == parsedEnd;
            }
            return;
        }
        for (std::size_t i = stack.size(); i-- > 0;) {
            if (stack[i].policy != nullptr) {
                if (const std::size_t limit = stack[i].policy->TextLimit(added.tag); limit > 0) {
                    added.textLimit = limit;
                    added.limited = true;
                    break;
                }
            }
        }
    }

    void Text(const char* s, std::size_t length) {
        Frame& frame = frames.back();
        if (frame.sink != nullptr) {
            frame.sink->TextPiece(s, length);
            return;
        }
        if (frames.size() <= 2) {
            return; // the root's and the data objects' own texts are nobody's
        }
        if (frame.hadChild) {
            // The text of an element that a helper reads ends at its first child: more text after
            // it would be lost unseen. Elements nobody reads may mix text and elements.
            if (frame.limited && frame.taker != nullptr &&
                std::any_of(s, s + length, [](char c) { return !IsXmlSpace(c); })) {
                throw std::runtime_error("text after a child element (an element whose text is read holds "
                                         "text or elements)");
            }
            return;
        }
        if (frame.offered) {
            return;
        }
        if (length > frame.textLimit - std::min(frame.textLimit, text.size())) {
            throw std::runtime_error("the text is longer than the " + std::to_string(frame.textLimit) +
                                     " bytes this element can use");
        }
        text.append(s, length);
    }

    void End() {
        const std::size_t depth = frames.size() - 1;
        if (depth == 1) {
            document.ObjectEnd();
            stack.clear();
        } else if (depth >= 2) {
            Frame& frame = frames.back();
            if (frame.tag.empty() && !frame.name.empty()) {
                frame.tag = Tavmir::SAX::XmlText::Wide(frame.name);
            }
            if (!frame.offered) {
                Offer(frame);
            }
            while (!stack.empty() && stack.back().depth == depth) {
                ISAXPersistBase* pushed = stack.back().helper;
                pushed->HandleEndTag(frame.tag);
                stack.pop_back();
            }
            if (frame.taker != nullptr) {
                frame.taker->HandleEndTag(frame.tag);
            }
        }
        frames.pop_back();
        text.clear();
    }

    void Offer(Frame& frame) {
        frame.offered = true;
        offeredText = text;
        haveWide = false;
        for (std::size_t i = stack.size(); i-- > 0;) {
            if (stack[i].helper->HandleTag(frame.tag, reader)) {
                frame.taker = stack[i].helper;
                break;
            }
        }
        offeredText = {};
        text.clear();
        // Buffers grown by a long text go with it.
        if (text.capacity() > KeptCapacity) {
            std::string().swap(text);
        }
        if (wide.capacity() > KeptCapacity) {
            std::wstring().swap(wide);
        }
    }

    // --- feeding --------------------------------------------------------------------------------------

    // The place the parser is at, 1-based, with the text that Feed took past the parser counted in.
    std::pair<int, int> Here() const {
        return {ToInt(XML_GetCurrentLineNumber(parser)),
                Shifted(XML_GetCurrentLineNumber(parser), XML_GetCurrentColumnNumber(parser))};
    }
    int Shifted(XML_Size line, XML_Size column) const {
        return ToInt(column + 1 + (line == shiftLine ? shift : 0));
    }

    // Hands the input to the parser. The base64 text of a streamed element (ASCII that cannot
    // form markup) is passed to its helper straight from the input, past the parser: the parser
    // would only hand it over piece by piece after checking each character, and the helper checks
    // it anyway. The document seen by the parser is the same but for that text.
    void Feed(const char* data, std::size_t size, bool final) {
        while (size > 0) {
            if (streaming) {
                const std::size_t run = TextRun(data, size);
                if (run > 0) {
                    try {
                        frames.back().sink->TextPiece(data, run);
                    } catch (...) {
                        failure = std::current_exception();
                        failedFrame = frames.size();
                        Fail();
                    }
                    const XML_Size line = XML_GetCurrentLineNumber(parser);
                    shift = (line == shiftLine ? shift : 0) + run;
                    shiftLine = line;
                    fed += run;
                    data += run;
                    size -= run;
                }
                if (size == 0) {
                    break;
                }
                streaming = false;
            }
            const std::size_t slice = std::min(size, NextPiece());
            std::size_t cut = StreamCandidate(data, slice, size);
            if (cut < held) {
                cut = slice; // a short piece would have the parser go over its held markup again
            }
            parsedEnd += cut;
            scanned += held + cut;
            streamAtSliceEnd = false;
            const bool last = final && cut == size;
            finished = finished || last;
            if (XML_Parse(parser, data, static_cast<int>(cut), last ? XML_TRUE : XML_FALSE) !=
                XML_STATUS_OK) {
                Fail();
            }
            held = parsedEnd -
                   static_cast<std::uint64_t>(std::max<XML_Index>(XML_GetCurrentByteIndex(parser), 0));
            if (!last && held >= MSAXReader::MaxMarkup) {
                const auto [line, column] = Here();
                throw Tavmir::SAX::ProjectFileError(
                    reader.FileName(), line, column,
                    QStringLiteral("markup (a tag, comment or processing instruction) longer than the %1 "
                                   "bytes a project file can hold")
                        .arg(MSAXReader::MaxMarkup));
            }
            // Also mid-text, once the parser holds back nothing of what it was given (outside a
            // CDATA section, where the text ends only at "]]>").
            streaming = !frames.empty() && frames.back().sink != nullptr && !inCdata &&
                        (streamAtSliceEnd ||
                         static_cast<std::uint64_t>(XML_GetCurrentByteIndex(parser)) == parsedEnd);
            fed += cut;
            data += cut;
            size -= cut;
        }
        if (final && !finished) {
            finished = true;
            if (XML_Parse(parser, data, 0, XML_TRUE) != XML_STATUS_OK) {
                Fail();
            }
        }
    }

    // The bytes to hand to the parser next: as many as it holds back, so that what it scans again
    // stays in proportion to the input, yet no more than the held markup may still grow by, so that
    // markup longer than MaxMarkup is always caught unfinished (held is below it here).
    std::size_t NextPiece() const {
        const auto holding = static_cast<std::size_t>(held);
        return std::min(std::max(SliceSize, holding), MSAXReader::MaxMarkup - holding);
    }

    // Where to end the slice: right after a '>' that a long run of base64 characters follows
    // (perhaps the start of a streamed element), otherwise at its end.
    static std::size_t StreamCandidate(const char* data, std::size_t slice, std::size_t size) {
        constexpr std::size_t Run = 64;
        for (std::size_t at = 0; at < slice;) {
            const void* found = std::memchr(data + at, '>', slice - at);
            if (found == nullptr) {
                break;
            }
            const std::size_t next = static_cast<std::size_t>(static_cast<const char*>(found) - data) + 1;
            if (size - next >= Run && std::all_of(data + next, data + next + Run, IsBase64)) {
                return next;
            }
            at = next;
        }
        return slice;
    }

    // The text up to the next markup or reference; the helper refuses whatever is not base64.
    static std::size_t TextRun(const char* data, std::size_t size) {
        const void* open = std::memchr(data, '<', size);
        std::size_t run =
            open == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(open) - data);
        if (const void* amp = std::memchr(data, '&', run); amp != nullptr) {
            run = static_cast<std::size_t>(static_cast<const char*>(amp) - data);
        }
        return run;
    }

    static bool IsBase64(char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
               c == '/' || c == '=';
    }

    [[noreturn]] void Fail() {
        if (failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const Tavmir::SAX::ProjectFileError&) {
                throw;
            } catch (const std::exception& error) {
                Located(error, Explain(error));
            } catch (...) {
                Located(std::runtime_error(""), QStringLiteral("an unknown error"));
            }
        }
        const XML_Error code = XML_GetErrorCode(parser);
        throw Tavmir::SAX::ProjectFileError(
            reader.FileName(), ToInt(XML_GetErrorLineNumber(parser)),
            Shifted(XML_GetErrorLineNumber(parser), XML_GetErrorColumnNumber(parser)),
            QStringLiteral("not a well-formed XML document: %1").arg(Describe(code)));
    }

    [[noreturn]] void Located(const std::exception&, const QString& message) {
        if (failedFrame == 0) {
            const auto [line, column] = Here();
            throw Tavmir::SAX::ProjectFileError(reader.FileName(), line, column, message);
        }
        const Frame& at = frames[failedFrame - 1];
        // The project-file layer words the errors of the root and of the data objects itself.
        const QString text =
            failedFrame <= 2 ? message : QStringLiteral("in element \"%1\": %2").arg(Shown(at.name), message);
        throw Tavmir::SAX::ProjectFileError(reader.FileName(), at.line, at.column, text);
    }
};

MSAXReader::MSAXReader(QString name, IDocument& document, std::optional<std::uint64_t> inputSize)
    : impl(std::make_unique<Impl>(*this, document, inputSize))
    , fileName(std::move(name)) {}

MSAXReader::~MSAXReader() = default;

void MSAXReader::Read(const char* data, std::size_t size) {
    impl->Feed(data, size, true);
}

void MSAXReader::Read(QIODevice& device, const std::function<void(std::uint64_t)>& progress) {
    if (!impl->inputSize && !device.isSequential()) {
        impl->expectedSize = static_cast<std::uint64_t>(std::max<qint64>(device.size() - device.pos(), 0));
    }
    std::unique_ptr<char[]> buffer;
    std::size_t capacity = 0;
    for (;;) {
        // Each piece as long as the parser needs (see NextPiece): a pipe's small pieces are
        // gathered first.
        const std::size_t want = impl->NextPiece();
        if (want > capacity || (want == SliceSize && capacity > SliceSize)) {
            buffer.reset();
            buffer.reset(new char[want]);
            capacity = want;
        }
        std::size_t got = 0;
        bool end = false;
        while (got < want && !end) {
            const qint64 read = device.read(buffer.get() + got, static_cast<qint64>(want - got));
            if (read < 0) {
                throw Tavmir::SAX::ProjectFileError(
                    fileName, 0, 0, QStringLiteral("could not be read: %1").arg(device.errorString()));
            }
            got += static_cast<std::size_t>(read);
            // A sequential device may have nothing now and more later.
            end = read == 0 && !(device.isSequential() && device.waitForReadyRead(-1));
        }
        impl->Feed(buffer.get(), got, end);
        if (end) {
            return;
        }
        if (progress) {
            progress(impl->fed);
        }
    }
}

void MSAXReader::PushHelper(ISAXPersistBase* helper) {
    impl->stack.push_back({helper, dynamic_cast<ISAXTextPolicy*>(helper), impl->frames.size() - 1});
}

void MSAXReader::ReadText(std::wstring& out) {
    // Converted straight into out unless GetText has made its copy, so that a long name is held
    // only once more.
    if (impl->haveWide) {
        out = impl->wide;
        return;
    }
    out = Tavmir::SAX::XmlText::Wide(impl->offeredText);
}

const std::wstring& MSAXReader::GetText() {
    if (!impl->haveWide) {
        impl->wide = Tavmir::SAX::XmlText::Wide(impl->offeredText);
        impl->haveWide = true;
    }
    return impl->wide;
}

std::string_view MSAXReader::GetTextUtf8() {
    return impl->offeredText;
}

std::uint64_t MSAXReader::InputRead() const {
    return impl->fed;
}

std::optional<std::uint64_t> MSAXReader::RemainingInput() const {
    if (!impl->inputSize) {
        return std::nullopt;
    }
    return *impl->inputSize - std::min(*impl->inputSize, impl->fed);
}

std::uint64_t MSAXReader::ExpectedRemainingInput() const {
    return impl->expectedSize - std::min(impl->expectedSize, impl->fed);
}

std::uint64_t MSAXReader::ScannedInput() const {
    return impl->scanned;
}
