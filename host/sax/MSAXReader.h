#pragma once

#include "KolHostExport.h"

#include <QString>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class ISAXPersistBase;

// Reader of the project file: parses UTF-8 XML and walks the element tree, offering elements to
// persistence helpers as a streaming reader would.
//
// Routing: an element's start is offered to the helper on top of the stack; when it declines, to
// the helpers below it in turn. An element's text is available while its start is offered. A
// helper pushed while an element is offered receives the starts and ends of that element's
// descendants, then the element's own end, and is popped. The end of an element goes to the
// helper that took its start; nobody gets the end of an element that all declined.
//
// Errors (the parser's, and every exception a helper throws) reach the caller as one
// Tavmir::SAX::ProjectFileError naming the file, line and column of the element.
class KOLHOST_EXPORT MSAXReader {
public:
    // Elements nested deeper than this are refused.
    static constexpr int MaxDepth = 256;

    // Parses the document; throws ProjectFileError for text that is not well-formed XML and for a
    // document type declaration (entity declarations are not supported). The data must outlive
    // the reader, which places its errors in it.
    MSAXReader(QString fileName, const char* data, std::size_t size);
    MSAXReader(const MSAXReader&) = delete;
    MSAXReader& operator=(const MSAXReader&) = delete;
    virtual ~MSAXReader();

    // From now on the elements nested in the element being offered go to the helper first; the
    // caller keeps ownership.
    void PushHelper(ISAXPersistBase* helper);
    // The current element's text (all its character data, in order).
    void ReadText(std::wstring& out);
    const std::wstring& GetText();
    // Host extension: the current element's text as UTF-8, without conversion.
    std::string_view GetTextUtf8();

    // The root element and its children, for the project-file layer.
    const QString& FileName() const { return fileName; }
    std::wstring RootTag() const;
    std::optional<std::wstring> RootAttribute(const wchar_t* name) const;
    std::size_t TopElementCount() const;
    std::wstring TopElementTag(std::size_t index) const;
    // Offers the descendants of a child of the root to the helper, as if the helper had been
    // pushed at its start.
    void ReadTopElement(std::size_t index, ISAXPersistBase* helper);
    // An error placed at a child of the root (or at the root for npos).
    [[noreturn]] void FailAt(std::size_t topIndex, const QString& message) const;

private:
    struct Impl; // the parsed document and the walk's state, private to the source file
    std::unique_ptr<Impl> impl;
    QString fileName;
};
