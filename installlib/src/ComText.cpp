/*
 * Converts text to and from COM strings one character at a time, cutting what does not fit and
 * terminating the result.
 */
#include "ComText.h"

#include <stdlib.h>

BSTR NewComText(const char *text)
{
    WCHAR wide[ComTextSize];
    size_t length = 0;
    // Stops at 259 characters, which leaves room for the terminator.
    for (; text[length] && length < _countof(wide) - 1; ++length)
        wide[length] = static_cast<unsigned char>(text[length]);
    wide[length] = L'\0';
    return SysAllocString(wide);
}

bool NarrowComText(const WCHAR *text, char *buffer, size_t bufferSize)
{
    size_t length = 0;
    if (text) {
        // Needs a bufferSize of at least 1, as 0 - 1 would wrap around.
        for (; text[length] && length < bufferSize - 1; ++length)
            buffer[length] = text[length] > 0xFF ? '?' : static_cast<char>(text[length]);
    }
    buffer[length] = '\0';
    // Null text counts as fitting and gives an empty buffer.
    return !text || text[length] == L'\0';
}
