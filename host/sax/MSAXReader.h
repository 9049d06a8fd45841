#pragma once

#include "KolHostExport.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class ISAXPersistBase;
class QIODevice;

// Reader of the project file: a streaming parser of XML 1.0 that offers elements to persistence
// helpers as it reads, holding no more of the document than the element being read.
//
// The document is checked as it is read and refused unless well-formed: text that is not valid in
// its encoding (UTF-8 by default; a declared UTF-16, ISO-8859-1 or US-ASCII is honoured, any other
// refused), overlong forms and encoded surrogates, references to characters XML 1.0 does not
// allow, undefined entities, duplicate attributes, a second root or content after it, elements
// nested deeper than MaxDepth, and any document type declaration.
//
// Routing: an element's start is offered to the helper on top of the stack; when it declines, to
// the helpers below it in turn. An element's text (its character data before its first child) is
// available while its start is offered. In an element whose text a helper reads (one taken by a
// helper whose text policy gives its tag a limit), text after a child element is refused unless
// it is whitespace, since the helper never sees it; every other element may mix text and child
// elements. A helper pushed while an element is offered receives the starts and ends of that
// element's descendants, then the element's own end, and is popped. The end of an element goes to
// the helper that took its start; nobody gets the end of an element that all declined. Helpers
// that implement ISAXTextPolicy limit their elements' texts and may take long texts in pieces.
//
// Errors (the parser's, and every exception a helper throws) reach the caller as one
// Tavmir::SAX::ProjectFileError naming the file, the line and the column of the element.
class KOLHOST_EXPORT MSAXReader {
public:
    // Elements nested deeper than this are refused.
    static constexpr int MaxDepth = 256;
    // The text limit of an element that no helper knows.
    static constexpr std::size_t DefaultTextLimit = std::size_t{8} << 20;

    using Attributes = std::vector<std::pair<std::wstring, std::wstring>>;

    // The document's root element and its children (the data objects), for the project-file layer.
    class KOLHOST_EXPORT IDocument {
    public:
        virtual ~IDocument();
        virtual void Root(const std::wstring& tag, const Attributes& attributes) = 0;
        // The helper to which the descendants of this child of the root go (not null; the document
        // keeps ownership), or an exception.
        virtual ISAXPersistBase* ObjectStart(const std::wstring& tag) = 0;
        virtual void ObjectEnd() = 0;
    };

    // inputSize is the number of bytes the document has (for the helpers' count checks).
    MSAXReader(QString fileName, IDocument& document, std::uint64_t inputSize);
    MSAXReader(const MSAXReader&) = delete;
    MSAXReader& operator=(const MSAXReader&) = delete;
    virtual ~MSAXReader();

    // Reads the whole document from memory, or from the device in pieces until its end.
    void Read(const char* data, std::size_t size);
    // progress, when given, is called with the bytes read so far.
    void Read(QIODevice& device, const std::function<void(std::uint64_t)>& progress = {});

    // From now on the elements nested in the element being offered go to the helper first; the
    // caller keeps ownership.
    void PushHelper(ISAXPersistBase* helper);
    // The current element's text.
    void ReadText(std::wstring& out);
    const std::wstring& GetText();
    // Host extensions: the current element's text as UTF-8, without conversion; the bytes of input
    // not yet read (an upper bound on the text still to come).
    std::string_view GetTextUtf8();
    std::uint64_t RemainingInput() const;

    const QString& FileName() const { return fileName; }

private:
    struct Impl; // the parser and the walk's state, private to the source file
    std::unique_ptr<Impl> impl;
    QString fileName;
};
