/*
 * Declines streaming by default and ignores the text pieces it gets.
 */
#include "ISAXTextPolicy.h"

ISAXTextPolicy::~ISAXTextPolicy() = default;

bool ISAXTextPolicy::StreamsText(const std::wstring&) const {
    return false;
}

void ISAXTextPolicy::TextPiece(const char*, std::size_t) {}
