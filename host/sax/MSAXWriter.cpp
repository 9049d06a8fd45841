#include "MSAXWriter.h"

#include "MStreamTextOut.h"

#include <pugixml.hpp>

#include <exception>
#include <stdexcept>
#include <vector>

namespace {

// XML cannot hold NUL, so a text holding one is refused rather than cut short.
std::string Utf8(const std::wstring& text) {
    if (text.find(L'\0') != std::wstring::npos) {
        throw std::invalid_argument("a text to be written holds a NUL character, which XML cannot hold");
    }
    return pugi::as_utf8(text);
}

class DeviceWriter : public pugi::xml_writer {
public:
    explicit DeviceWriter(QIODevice& device)
        : device(device) {}
    void write(const void* data, size_t size) override {
        if (ok && device.write(static_cast<const char*>(data), static_cast<qint64>(size)) !=
                      static_cast<qint64>(size)) {
            ok = false;
        }
    }
    bool ok = true;

private:
    QIODevice& device;
};

} // namespace

struct MSAXWriter::Impl {
    pugi::xml_document document;
    std::vector<pugi::xml_node> open;

    pugi::xml_node Current() { return open.empty() ? pugi::xml_node(document) : open.back(); }
    pugi::xml_node Append(const wchar_t* tag) {
        pugi::xml_node node = Current().append_child(pugi::node_element);
        node.set_name(Utf8(tag).c_str());
        return node;
    }
    void AppendText(pugi::xml_node node, const char* text) {
        if (*text != '\0') {
            node.append_child(pugi::node_pcdata).set_value(text);
        }
    }
};

MSAXWriter::MSAXWriter()
    : impl(std::make_unique<Impl>()) {}
MSAXWriter::~MSAXWriter() = default;

void MSAXWriter::StartTag(const wchar_t* tag) {
    impl->open.push_back(impl->Append(tag));
}

void MSAXWriter::EndTag(const wchar_t* tag) {
    if (impl->open.empty() || impl->open.back().name() != pugi::as_utf8(tag)) {
        throw std::logic_error("MSAXWriter::EndTag: the element opened last has another tag");
    }
    impl->open.pop_back();
}

void MSAXWriter::WriteTag(const wchar_t* tag, double value, int precision, bool fixed) {
    impl->AppendText(impl->Append(tag), MStreamTextOut::Format(value, precision, fixed).c_str());
}

void MSAXWriter::WriteTag(const wchar_t* tag, const std::wstring& value) {
    impl->AppendText(impl->Append(tag), Utf8(value).c_str());
}

void MSAXWriter::WriteText(const std::wstring& text) {
    impl->AppendText(impl->Current(), Utf8(text).c_str());
}

void MSAXWriter::WriteTagUtf8(const wchar_t* tag, std::string_view value) {
    pugi::xml_node node = impl->Append(tag);
    if (!value.empty()) {
        node.append_child(pugi::node_pcdata).set_value(value.data(), value.size());
    }
}

void MSAXWriter::SetAttribute(const wchar_t* name, const std::wstring& value) {
    impl->Current().append_attribute(Utf8(name).c_str()).set_value(Utf8(value).c_str());
}

int MSAXWriter::OpenElementCount() const {
    return static_cast<int>(impl->open.size());
}

bool MSAXWriter::Save(QIODevice& device) const {
    DeviceWriter writer(device);
    impl->document.save(writer, "  ", pugi::format_indent, pugi::encoding_utf8);
    return writer.ok;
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
