#pragma once

#include "KolHostExport.h"

#include <QIODevice>

#include <memory>
#include <string>
#include <string_view>

// Writer of the project file: builds the element tree as it is written and saves it as UTF-8 XML
// at the end. Tags and texts are wide strings; a text may hold any code unit but NUL (control
// characters are escaped, carriage returns kept).
class KOLHOST_EXPORT MSAXWriter {
public:
    MSAXWriter();
    MSAXWriter(const MSAXWriter&) = delete;
    MSAXWriter& operator=(const MSAXWriter&) = delete;
    virtual ~MSAXWriter();

    // Opens an element inside the one opened last.
    void StartTag(const wchar_t* tag);
    // Closes the element opened last; throws std::logic_error when its tag is another.
    void EndTag(const wchar_t* tag);
    // A whole element whose text is the number, with `precision` significant digits (fixed: digits
    // after the point). 17 significant digits give every double back exactly.
    void WriteTag(const wchar_t* tag, double value, int precision, bool fixed);
    // A whole element whose text is the string.
    void WriteTag(const wchar_t* tag, const std::wstring& value);
    // Appends text to the element opened last.
    void WriteText(const std::wstring& text);

    // Host extensions: ASCII or UTF-8 text without conversion (mesh data), and an attribute of
    // the element opened last.
    void WriteTagUtf8(const wchar_t* tag, std::string_view value);
    void SetAttribute(const wchar_t* name, const std::wstring& value);

    // Number of elements still open.
    int OpenElementCount() const;
    // Saves the document; false when the device reports an error.
    bool Save(QIODevice& device) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

// Opens an element on construction and closes it on destruction.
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
