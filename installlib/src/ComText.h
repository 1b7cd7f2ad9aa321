// Byte-for-byte conversions between the library's 8-bit texts and COM strings.
#pragma once

#include <windows.h>

#include <oleauto.h>

// Fixed text size of the download step (paths and values), terminator included.
enum { ComTextSize = 260 };

// Widens each byte into the 16-bit character of the same code and allocates a COM string of
// at most ComTextSize - 1 characters. Returns null when the allocation fails.
BSTR NewComText(const char *text);

// Narrows each 16-bit character to the byte of the same code ('?' above 255) into buffer.
// Returns false when the text does not fit; buffer holds the cut text then.
bool NarrowComText(const WCHAR *text, char *buffer, size_t bufferSize);

template<size_t N> bool NarrowComText(const WCHAR *text, char (&buffer)[N])
{
    return NarrowComText(text, buffer, N);
}
