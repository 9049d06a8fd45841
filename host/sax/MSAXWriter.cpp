#include "MSAXWriter.h"

#include "Base64.h"
#include "MSAXReader.h"
#include "MStreamTextOut.h"
#include "XmlText.h"

#include <exception>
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
        bool hasText = false;
        bool hasChildren = false;
        std::size_t textLength = 0; // bytes of UTF-8
    };

    QIODevice* device = nullptr;
    bool ok = true;
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    std::vector<Open> open;
    bool startPending = false; // the last start tag still lacks its '>'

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

    void Start(const wchar_t* tag) {
        std::string name = Tavmir::SAX::XmlText::Utf8(tag);
        CloseStart();
        if (open.empty() || !open.back().hasText) {
            Indent(open.size());
        }
        if (!open.empty()) {
            open.back().hasChildren = true;
        }
        out += '<';
        out += name;
        open.push_back({std::move(name)});
        startPending = true;
    }

    void End(const wchar_t* tag) {
        if (open.empty() || open.back().name != Tavmir::SAX::XmlText::Utf8(tag)) {
            throw std::logic_error("MSAXWriter::EndTag: the element opened last has another tag");
        }
        const Open& element = open.back();
        if (startPending) {
            out += "/>";
            startPending = false;
        } else {
            if (element.hasChildren && !element.hasText) {
                Indent(open.size() - 1);
            }
            out += "</";
            out += element.name;
            out += '>';
        }
        open.pop_back();
        if (open.empty()) {
            out += '\n';
        }
        Flush(false);
    }

    // Readies the element opened last for text.
    void BeginText() {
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
    impl->Start(tag);
}

void MSAXWriter::EndTag(const wchar_t* tag) {
    impl->End(tag);
}

void MSAXWriter::WriteTag(const wchar_t* tag, double value, int precision, bool fixed) {
    WriteTagUtf8(tag, MStreamTextOut::Format(value, precision, fixed));
}

void MSAXWriter::WriteTag(const wchar_t* tag, const std::wstring& value) {
    std::size_t length = 0;
    const std::string escaped = Escaped(value, length);
    impl->Start(tag);
    if (!escaped.empty()) {
        impl->BeginText();
        impl->out += escaped;
    }
    impl->End(tag);
}

void MSAXWriter::WriteText(const std::wstring& text) {
    impl->Text(text);
}

void MSAXWriter::WriteTagUtf8(const wchar_t* tag, std::string_view value) {
    impl->Start(tag);
    impl->TextUtf8(value);
    impl->End(tag);
}

void MSAXWriter::WriteTagBase64(const wchar_t* tag, const void* data, std::size_t bytes) {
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
    impl->End(tag);
}

void MSAXWriter::SetAttribute(const wchar_t* name, const std::wstring& value) {
    if (!impl->startPending) {
        throw std::logic_error("MSAXWriter::SetAttribute: the element opened last already has content");
    }
    std::string text = " " + Tavmir::SAX::XmlText::Utf8(name) + "=\"";
    Tavmir::SAX::XmlText::AppendEscaped(text, value, true);
    impl->out += text + "\"";
}

int MSAXWriter::OpenElementCount() const {
    return static_cast<int>(impl->open.size());
}

bool MSAXWriter::Save(QIODevice& device) const {
    return device.write(impl->out.data(), static_cast<qint64>(impl->out.size())) ==
           static_cast<qint64>(impl->out.size());
}

bool MSAXWriter::Finish() {
    impl->Flush(true);
    return impl->ok;
}

MSAXTagWriter::MSAXTagWriter(MSAXWriter& writer, std::wstring tag)
    : writer(writer)
    , tag(std::move(tag)) {
    writer.StartTag(this->tag.c_str());
}

MSAXTagWriter::~MSAXTagWriter() {
    try {
        writer.EndTag(tag.c_str());
    } catch (const std::logic_error&) {
        // A mismatch while another exception unwinds the writing is that exception's doing.
        if (std::uncaught_exceptions() == 0) {
            std::terminate();
        }
    }
}
