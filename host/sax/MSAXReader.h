#pragma once

#include "KolHostExport.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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
// nested deeper than MaxDepth, markup longer than MaxMarkup, and any document type declaration.
//
// Reading stays linear in the input's size whatever it holds: markup that a piece of input ends
// inside is read on with a piece as long as what the parser holds back of it, so that the parser
// scans at most about three bytes for each byte of input.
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
    // The longest markup (a start or end tag with its attributes, a comment, a processing
    // instruction) taken, in bytes: the parser holds one whole, so it bounds the memory of a load.
    static constexpr std::size_t MaxMarkup = std::size_t{8} << 20;

    // Names and values in UTF-8, valid during the call.
    using Attributes = std::vector<std::pair<std::string_view, std::string_view>>;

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

    // inputSize: the number of bytes the document has, where that is certain (a document in
    // memory); counts are then checked against it before anything is allocated. Without it (a
    // file, which may grow while it is read, or a pipe), counts are checked against the data as it
    // arrives and buffers grow with it.
    MSAXReader(QString fileName, IDocument& document, std::optional<std::uint64_t> inputSize);
    MSAXReader(const MSAXReader&) = delete;
    MSAXReader& operator=(const MSAXReader&) = delete;
    virtual ~MSAXReader();

    // Reads the whole document from memory, or from the device in pieces until its end: a
    // sequential device (a pipe, a process, a socket) until it has no more to give, waiting for
    // its data. progress, when given, is called with the bytes read so far.
    void Read(const char* data, std::size_t size);
    void Read(QIODevice& device, const std::function<void(std::uint64_t)>& progress = {});

    // From now on the elements nested in the element being offered go to the helper first; the
    // caller keeps ownership.
    void PushHelper(ISAXPersistBase* helper);
    // The current element's text.
    void ReadText(std::wstring& out);
    const std::wstring& GetText();
    // Host extensions: the current element's text as UTF-8, without conversion.
    std::string_view GetTextUtf8();
    // The bytes of input read so far.
    std::uint64_t InputRead() const;
    // The bytes of input not yet read where inputSize was given (an upper bound on the text still
    // to come); otherwise none.
    std::optional<std::uint64_t> RemainingInput() const;
    // The bytes of input expected still to come, for sizing buffers and never a bound: as
    // RemainingInput where that is known, otherwise what the device's size showed when reading
    // began less what has been read (0 for a sequential device).
    std::uint64_t ExpectedRemainingInput() const;
    // The bytes the parser has scanned: each byte of input once, and again where the parser goes
    // over markup it held back unfinished from one piece of input with the next.
    std::uint64_t ScannedInput() const;

    const QString& FileName() const { return fileName; }

private:
    struct Impl; // the parser and the walk's state, private to the source file
    std::unique_ptr<Impl> impl;
    QString fileName;
};
