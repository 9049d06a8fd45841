#pragma once

#include "KolHostExport.h"

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

// Text parser of the project file: every extraction takes the next whitespace-separated number,
// independent of the process locale. It reads back what MStreamTextOut writes.
class KOLHOST_EXPORT MStreamTextIn {
public:
    // A token that is not a number, or no number left where one is extracted. The target of the
    // failed extraction keeps its value.
    class KOLHOST_EXPORT FormatError : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
        ~FormatError() override;
    };

    explicit MStreamTextIn(const std::wstring& text);

    // Throws FormatError.
    MStreamTextIn& operator>>(double& target);

    // True when only whitespace is left.
    bool AtEnd() const;

    // One number in ASCII, as MStreamTextOut::Format writes it; throws FormatError.
    static double Parse(std::string_view token);

private:
    std::wstring text;
    std::size_t position = 0;
};
