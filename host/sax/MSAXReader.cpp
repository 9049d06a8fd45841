#include "MSAXReader.h"

#include "ISAXPersistBase.h"
#include "ProjectFileError.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstring>
#include <exception>

namespace {

bool IsText(const pugi::xml_node& node) {
    return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

} // namespace

struct MSAXReader::Impl {
    class Walker;

    struct Pushed {
        ISAXPersistBase* helper;
        int depth;
    };

    pugi::xml_document document;
    const char* data = nullptr;
    std::size_t size = 0;
    std::vector<pugi::xml_node> topElements;

    std::vector<Pushed> stack;
    int depth = 0;
    pugi::xml_node current;
    // The current element's text, gathered on first use.
    bool haveUtf8 = false;
    std::string joined;
    std::string_view utf8;
    bool haveWide = false;
    std::wstring wide;

    void SetCurrent(pugi::xml_node node) {
        current = node;
        haveUtf8 = false;
        haveWide = false;
    }

    std::string_view Utf8() {
        if (!haveUtf8) {
            pugi::xml_node first;
            int count = 0;
            for (pugi::xml_node child = current.first_child(); child; child = child.next_sibling()) {
                if (IsText(child) && count++ == 0) {
                    first = child;
                }
            }
            if (count <= 1) {
                utf8 = first ? std::string_view(first.value()) : std::string_view();
            } else {
                joined.clear();
                for (pugi::xml_node child = current.first_child(); child; child = child.next_sibling()) {
                    if (IsText(child)) {
                        joined += child.value();
                    }
                }
                utf8 = joined;
            }
            haveUtf8 = true;
        }
        return utf8;
    }

    const std::wstring& Wide() {
        if (!haveWide) {
            wide = pugi::as_wide(std::string(Utf8()));
            haveWide = true;
        }
        return wide;
    }

    // 1-based line and column (in characters) of a byte offset into the file.
    std::pair<int, int> Place(std::ptrdiff_t offset) const {
        if (offset < 0) {
            return {0, 0};
        }
        const auto at =
            static_cast<std::size_t>(std::min<std::ptrdiff_t>(offset, static_cast<std::ptrdiff_t>(size)));
        // Only errors need a place, so lines are counted here rather than up front.
        int line = 1;
        std::size_t start = 0;
        for (const char* p = data;
             (p = static_cast<const char*>(std::memchr(p, '\n', at - static_cast<std::size_t>(p - data)))) !=
             nullptr;
             ++p) {
            ++line;
            start = static_cast<std::size_t>(p - data) + 1;
        }
        int column = 1;
        for (std::size_t i = start; i < at; ++i) {
            column += (static_cast<unsigned char>(data[i]) & 0xC0) != 0x80 ? 1 : 0;
        }
        return {line, column};
    }
    std::pair<int, int> Place(const pugi::xml_node& node) const {
        // offset_debug points at the name; the element starts one byte earlier with '<'.
        const std::ptrdiff_t offset = node.offset_debug();
        return Place(offset > 0 ? offset - 1 : offset);
    }
};

MSAXReader::MSAXReader(QString name, const char* data, std::size_t size)
    : impl(std::make_unique<Impl>())
    , fileName(std::move(name)) {
    impl->data = data;
    impl->size = size;
    // Carriage returns are kept as written (the writer keeps them in texts); a document type
    // declaration is parsed only to be refused.
    const unsigned int options =
        (pugi::parse_default & ~pugi::parse_eol) | pugi::parse_ws_pcdata | pugi::parse_doctype;
    const pugi::xml_parse_result result =
        impl->document.load_buffer(data, size, options, pugi::encoding_utf8);
    if (!result) {
        const auto [line, column] = impl->Place(result.offset);
        throw Tavmir::SAX::ProjectFileError(fileName, line, column,
                                            QStringLiteral("not a well-formed XML document: %1")
                                                .arg(QString::fromUtf8(result.description())));
    }
    for (pugi::xml_node node = impl->document.first_child(); node; node = node.next_sibling()) {
        if (node.type() == pugi::node_doctype) {
            // offset_debug points into the declaration; report where it opens.
            const std::string_view text(data, size);
            const std::size_t open =
                text.rfind("<!", static_cast<std::size_t>(std::max<std::ptrdiff_t>(node.offset_debug(), 0)));
            const auto [line, column] =
                impl->Place(open == std::string_view::npos ? 0 : static_cast<std::ptrdiff_t>(open));
            throw Tavmir::SAX::ProjectFileError(
                fileName, line, column,
                QStringLiteral("document type declarations are not allowed in a project file"));
        }
    }
    for (pugi::xml_node node = impl->document.document_element().first_child(); node;
         node = node.next_sibling()) {
        if (node.type() == pugi::node_element) {
            impl->topElements.push_back(node);
        }
    }
}

MSAXReader::~MSAXReader() = default;

void MSAXReader::PushHelper(ISAXPersistBase* helper) {
    impl->stack.push_back({helper, impl->depth});
}

void MSAXReader::ReadText(std::wstring& out) {
    out = impl->Wide();
}

const std::wstring& MSAXReader::GetText() {
    return impl->Wide();
}

std::string_view MSAXReader::GetTextUtf8() {
    return impl->Utf8();
}

std::wstring MSAXReader::RootTag() const {
    return pugi::as_wide(impl->document.document_element().name());
}

std::optional<std::wstring> MSAXReader::RootAttribute(const wchar_t* name) const {
    const pugi::xml_attribute attribute =
        impl->document.document_element().attribute(pugi::as_utf8(name).c_str());
    if (!attribute) {
        return std::nullopt;
    }
    return pugi::as_wide(attribute.value());
}

std::size_t MSAXReader::TopElementCount() const {
    return impl->topElements.size();
}

std::wstring MSAXReader::TopElementTag(std::size_t index) const {
    return pugi::as_wide(impl->topElements.at(index).name());
}

void MSAXReader::FailAt(std::size_t topIndex, const QString& message) const {
    const pugi::xml_node node =
        topIndex < impl->topElements.size() ? impl->topElements[topIndex] : impl->document.document_element();
    const auto [line, column] = impl->Place(node);
    throw Tavmir::SAX::ProjectFileError(fileName, line, column, message);
}

// Walks one element and its descendants; the top-level element (depth 1) is not offered.
class MSAXReader::Impl::Walker {
public:
    Walker(MSAXReader& reader, MSAXReader::Impl& impl)
        : reader(reader)
        , impl(impl) {}

    void Element(const pugi::xml_node& node) {
        impl.SetCurrent(node);
        if (impl.depth > MSAXReader::MaxDepth) {
            throw std::runtime_error("elements are nested deeper than " +
                                     std::to_string(MSAXReader::MaxDepth) + " levels");
        }
        const std::wstring tag = pugi::as_wide(node.name());
        ISAXPersistBase* taker = nullptr;
        for (std::size_t i = impl.stack.size(); i-- > 0;) {
            if (impl.stack[i].helper->HandleTag(tag, reader)) {
                taker = impl.stack[i].helper;
                break;
            }
        }
        Children(node);
        impl.SetCurrent(node);
        while (!impl.stack.empty() && impl.stack.back().depth == impl.depth) {
            ISAXPersistBase* pushed = impl.stack.back().helper;
            pushed->HandleEndTag(tag);
            impl.stack.pop_back();
        }
        if (taker) {
            taker->HandleEndTag(tag);
        }
    }

    void Children(const pugi::xml_node& node) {
        for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
            if (child.type() == pugi::node_element) {
                ++impl.depth;
                Element(child);
                --impl.depth;
            }
        }
    }

private:
    MSAXReader& reader;
    MSAXReader::Impl& impl;
};

void MSAXReader::ReadTopElement(std::size_t index, ISAXPersistBase* helper) {
    const pugi::xml_node top = impl->topElements.at(index);
    impl->stack.clear();
    impl->depth = 1;
    impl->stack.push_back({helper, 1});
    try {
        Impl::Walker(*this, *impl).Children(top);
    } catch (const Tavmir::SAX::ProjectFileError&) {
        throw;
    } catch (const std::exception& error) {
        const pugi::xml_node at = impl->current ? impl->current : top;
        const auto [line, column] = impl->Place(at);
        impl->stack.clear();
        throw Tavmir::SAX::ProjectFileError(
            fileName, line, column,
            QStringLiteral("in element \"%1\": %2")
                .arg(QString::fromUtf8(at.name()), QString::fromUtf8(error.what())));
    }
    impl->stack.clear();
    impl->SetCurrent(top);
}
