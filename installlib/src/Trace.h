// Trace lines of the library, written to the Windows debug output only.
#pragma once

// Formats one trace line (printf syntax) into a 1024-byte buffer and writes it with
// OutputDebugStringA. A line that does not fit is cut so that it still ends in "\r\n".
void WriteTrace(const char *format, ...);
