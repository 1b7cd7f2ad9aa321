// Records some of the library's calls into the system, through its import table: every pause
// (Sleep), every file copy (CopyFileA) and every process termination (TerminateProcess). The
// calls still reach the system, so the library behaves as it would without the record.
#pragma once

#include <windows.h>

#include <string>

// Redirects the library's imports of those functions. terminationsIgnored: that many of the
// library's first TerminateProcess calls report success but leave the process running, as a
// process that hangs in its termination does.
bool RecordLibraryCalls(HMODULE library, int terminationsIgnored);

// One line per call: "sleep <ms>", "copy <destination file name>", "terminate".
std::string RecordedLibraryCalls();
