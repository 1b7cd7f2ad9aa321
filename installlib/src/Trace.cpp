#include "Trace.h"

#include <windows.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

void WriteTrace(const char *format, ...)
{
    char line[1024];
    va_list args;
    va_start(args, format);
    const int length = vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (length < 0)
        return;
    // A long engine text must not run past the buffer; keep the line ending of the cut line.
    if (static_cast<size_t>(length) >= sizeof line)
        memcpy(line + sizeof line - 3, "\r\n", 3);
    OutputDebugStringA(line);
}
