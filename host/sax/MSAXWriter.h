#pragma once

#include "KolHostExport.h"

#include <QIODevice>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

// Writer of the project file: writes UTF-8 XML 1.0 as the elements are written, either straight
// to a device (through a small buffer) or into memory until Save. Tags and texts are wide strings;
// a text may hold any character that XML 1.0 allows (carriage returns are kept as references);
// one that XML cannot hold (NUL and other control characters, U+FFFE, U+FFFF, an unpaired
// surrogate) makes the operation throw std::invalid_argument saying which, so that nothing is
// written that a conforming parser would refuse.
class KOLHOST_EXPORT MSAXWriter {
public:
    // Writes into memory; Save hands the document to a device.
    MSAXWriter();
    // Writes to the device as it goes; Finish completes the output.
    explicit MSAXWriter(QIODevice& device);
    MSAXWriter(const MSAXWriter&) = delete;
    MSAXWriter& operator=(const MSAXWriter&) = delete;
    virtual ~MSAXWriter();

    // Opens an element inside the one opened last.
    void StartTag(const wchar_t* tag);
    // Closes the element opened last; throws std::logic_error when its tag is another. It neither
    // allocates nor writes: the end tag goes out with whatever comes next (or with Finish, Save).
    void EndTag(const wchar_t* tag);
    // A whole element whose text is the number, with `precision` significant digits (fixed: digits
    // after the point). 17 significant digits give every double back exactly.
    void WriteTag(const wchar_t* tag, double value, int precision, bool fixed);
    // A whole element whose text is the string.
    void WriteTag(const wchar_t* tag, const std::wstring& value);
    // Appends text to the element opened last; throws std::logic_error once it has child elements.
    void WriteText(const std::wstring& text);

    // Host extensions: a whole element of ASCII or UTF-8 text without conversion (escaped), a
    // whole element holding the bytes in base64 (encoded as it is written), and an attribute of
    // the element opened last (before its content).
    void WriteTagUtf8(const wchar_t* tag, std::string_view value);
    void WriteTagBase64(const wchar_t* tag, const void* data, std::size_t bytes);
    void SetAttribute(const wchar_t* name, const std::wstring& value);

    // Number of elements still open.
    int OpenElementCount() const;
    // In memory: writes the document to the device; false when the device reports an error.
    bool Save(QIODevice& device) const;
    // To a device: writes what is buffered; false when the device reported an error at any point.
    bool Finish();
    // Both also give false once an allocation failed part way through an operation (the
    // operation threw std::bad_alloc), or an MSAXTagWriter found another element open last.

private:
    friend class MSAXTagWriter;
    // Closes the element if it is the one opened last; otherwise marks the output failed.
    void CloseInDestructor(const wchar_t* tag) noexcept;

    struct Impl;
    std::unique_ptr<Impl> impl;
};

// Opens an element on construction and closes it on destruction, also while an exception
// unwinds the writing. The destructor neither allocates nor throws: where the element opened
// last has another tag, the writer's Finish and Save report a failure instead.
class KOLHOST_EXPORT MSAXTagWriter {
public:
    MSAXTagWriter(MSAXWriter& writer, std::wstring tag);
    MSAXTagWriter(const MSAXTagWriter&) = delete;
    MSAXTagWriter& operator=(const MSAXTagWriter&) = delete;
    ~MSAXTagWriter();

private:
    MSAXWriter& writer;
    std::wstring tag;
};
