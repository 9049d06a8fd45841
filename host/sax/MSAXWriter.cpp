#include "MSAXWriter.h"

#include "Base64.h"
#include "MSAXReader.h"
#include "MStreamTextOut.h"
#include "XmlText.h"

#include <new>
#include <stdexcept>
#include <vector>

namespace {

// Output is handed to the device in pieces of about this size.
constexpr std::size_t FlushSize = std::size_t{1} << 20;
// Bytes encoded at a time by WriteTagBase64 (a multiple of 3).
constexpr std::size_t Base64Block = 3 * (std::size_t{1} << 16);

// Escapes a text, refusing one longer than a reader takes for an element it does not know.
std::string Escaped(const std::wstring& text, std::size_t& length) {
    std::string escaped;
    length += Tavmir::SAX::XmlText::AppendEscaped(escaped, text, false);
    if (length > MSAXReader::DefaultTextLimit) {
        throw std::invalid_argument("the text is " + std::to_string(length) + " bytes long, more than the " +
                                    std::to_string(MSAXReader::DefaultTextLimit) +
                                    " a project file holds in one element");
    }
    return escaped;
}

} // namespace

struct MSAXWriter::Impl {
    struct Open {
        std::string name;
        std::wstring tag; // as given, so that closing compares without converting
        bool hasText = false;
        bool hasChildren = false;
        bool empty = false;         // closed without content: written as "/>"
        std::size_t textLength = 0; // bytes of UTF-8
    };

    QIODevice* device = nullptr;
    bool ok = true; // false once the device refused a write or an allocation failed part way
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    // The open elements, then those closed whose end tags are not written yet: closing writes
    // nothing (it may run in a destructor, where nothing may allocate or throw), and the end
    // tags go out before whatever comes next.
    std::vector<Open> open;
    std::size_t openCount = 0;
    bool startPending = false; // the last start tag still lacks its '>'

    // Runs a step that writes: an allocation failing part way leaves the output unusable, so that
    // Finish and Save report the failure even if the exception is caught and writing goes on.
    template <class F> void Writing(F&& step) {
        try {
            step();
        } catch (const std::bad_alloc&) {
            ok = false;
            throw;
        }
    }

    void Flush(bool always) {
        if (device == nullptr || (!always && out.size() < FlushSize)) {
            return;
        }
        if (ok &&
            device->write(out.data(), static_cast<qint64>(out.size())) != static_cast<qint64>(out.size())) {
            ok = false;
        }
        out.clear();
    }

    void CloseStart() {
        if (startPending) {
            out += '>';
            startPending = false;
        }
    }

    void Indent(std::size_t depth) {
        out += '\n';
        out.append(2 * depth, ' ');
    }

    // The end tags of the elements closed since the last output.
    void WriteEnds() {
        while (open.size() > openCount) {
            const Open& element = open.back();
            if (element.empty) {
                out += "/>";
            } else {
                if (element.hasChildren && !element.hasText) {
                    Indent(open.size() - 1);
                }
                out += "</";
                out += element.name;
                out += '>';
            }
            if (open.size() == 1) {
                out += '\n';
            }
            open.pop_back();
        }
        Flush(false);
    }

    void Start(const wchar_t* tag) {
        WriteEnds();
        Open element{Tavmir::SAX::XmlText::Utf8(tag), tag};
        open.reserve(open.size() + 1);
        CloseStart();
        if (open.empty() || !open.back().hasText) {
            Indent(open.size());
        }
        if (!open.empty()) {
            open.back().hasChildren = true;
        }
        out += '<';
        out += element.name;
        open.push_back(std::move(element));
        ++openCount;
        startPending = true;
    }

    // Closes the element opened last, if it has this tag; writes and allocates nothing.
    bool Close(const wchar_t* tag) noexcept {
        if (openCount == 0 || open[openCount - 1].tag != tag) {
            return false;
        }
        open[openCount - 1].empty = startPending;
        startPending = false;
        --openCount;
        return true;
    }

    // Readies the element opened last for text.
    void BeginText() {
        WriteEnds();
        if (open.empty()) {
            throw std::logic_error("MSAXWriter: text outside every element");
        }
        if (open.back().hasChildren) {
            throw std::logic_error("MSAXWriter: text after child elements");
        }
        CloseStart();
        open.back().hasText = true;
    }

    void Text(const std::wstring& text) {
        if (text.empty()) {
            return;
        }
        WriteEnds();
        // Checked whole before anything is written, so that a refused text leaves no trace.
        std::size_t length = open.empty() ? 0 : open.back().textLength;
        const std::string escaped = Escaped(text, length);
        BeginText();
        open.back().textLength = length;
        out += escaped;
        Flush(false);
    }

    void TextUtf8(std::string_view text) {
        if (text.empty()) {
            return;
        }
        BeginText();
        for (const char c : text) {
            switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '\r':
                out += "&#13;";
                break;
            default:
                out += c;
            }
        }
        Flush(false);
    }
};

MSAXWriter::MSAXWriter()
    : impl(std::make_unique<Impl>()) {}

MSAXWriter::MSAXWriter(QIODevice& device)
    : impl(std::make_unique<Impl>()) {
    impl->device = &device;
}

MSAXWriter::~MSAXWriter() = default;

void MSAXWriter::StartTag(const wchar_t* tag) {
    impl->Writing([&] { impl->Start(tag); });
}

void MSAXWriter::EndTag(const wchar_t* tag) {
    if (!impl->Close(tag)) {
        throw std::logic_error("MSAXWriter::EndTag: the element opened last has another tag");
    }
}

void MSAXWriter::WriteTag(const wchar_t* tag, double value, int precision, bool fixed) {
    WriteTagUtf8(tag, MStreamTextOut::Format(value, precision, fixed));
}

void MSAXWriter::WriteTag(const wchar_t* tag, const std::wstring& value) {
    std::size_t length = 0;
    const std::string escaped = Escaped(value, length);
    impl->Writing([&] {
        impl->Start(tag);
        if (!escaped.empty()) {
            impl->BeginText();
            impl->out += escaped;
        }
    });
    impl->Close(tag);
}

void MSAXWriter::WriteText(const std::wstring& text) {
    impl->Writing([&] { impl->Text(text); });
}

void MSAXWriter::WriteTagUtf8(const wchar_t* tag, std::string_view value) {
    impl->Writing([&] {
        impl->Start(tag);
        impl->TextUtf8(value);
    });
    impl->Close(tag);
}

void MSAXWriter::WriteTagBase64(const wchar_t* tag, const void* data, std::size_t bytes) {
    impl->Writing([&] {
        impl->Start(tag);
        if (bytes > 0) {
            impl->BeginText();
            const auto* in = static_cast<const unsigned char*>(data);
            for (std::size_t done = 0; done < bytes;) {
                const std::size_t block = std::min(Base64Block, bytes - done);
                const std::size_t at = impl->out.size();
                impl->out.resize(at + Tavmir::SAX::Base64::EncodedSize(block));
                Tavmir::SAX::Base64::Encode(in + done, block, impl->out.data() + at);
                done += block;
                impl->Flush(false);
            }
        }
    });
    impl->Close(tag);
}

void MSAXWriter::SetAttribute(const wchar_t* name, const std::wstring& value) {
    if (!impl->startPending) {
        throw std::logic_error("MSAXWriter::SetAttribute: the element opened last already has content");
    }
    std::string text = " " + Tavmir::SAX::XmlText::Utf8(name) + "=\"";
    Tavmir::SAX::XmlText::AppendEscaped(text, value, true);
    text += '"';
    impl->Writing([&] { impl->out += text; });
}

int MSAXWriter::OpenElementCount() const {
    return static_cast<int>(impl->openCount);
}

bool MSAXWriter::Save(QIODevice& device) const {
    impl->Writing([&] { impl->WriteEnds(); });
    return impl->ok && device.write(impl->out.data(), static_cast<qint64>(impl->out.size())) ==
                           static_cast<qint64>(impl->out.size());
}

bool MSAXWriter::Finish() {
    impl->Writing([&] {
        impl->WriteEnds();
        impl->Flush(true);
    });
    return impl->ok;
}

void MSAXWriter::CloseInDestructor(const wchar_t* tag) noexcept {
    // Another tag is a fault of the writing code; the document is then not what was meant, and
    // Finish and Save say so.
    if (!impl->Close(tag)) {
        impl->ok = false;
    }
}

MSAXTagWriter::MSAXTagWriter(MSAXWriter& writer, std::wstring tag)
    : writer(writer)
    , tag(std::move(tag)) {
    writer.StartTag(this->tag.c_str());
}

MSAXTagWriter::~MSAXTagWriter() {
    writer.CloseInDestructor(tag.c_str());
}
