// Process-wide state of the library: one copy per process, zero at load, never locked.
// Only one export call at a time per process is supported.
#pragma once

#include <windows.h>

extern HINSTANCE g_module; // the library's own module; resources are loaded from it
extern HWND g_dialog; // the progress dialog once initialised; never cleared
extern LONG g_startPending; // set at dialog initialisation, cleared when the run starts
extern BYTE g_cancelRequested; // set by the Cancel command; never cleared
extern LONG g_resultCode; // outcome of the last patch run (0 or 3), 8 after a cancel
extern char *g_replyBlock; // the callback's "go on" answer; null once a run was aborted
extern WORD g_fileProgress; // value of the last message 5
extern WORD g_paintedFileProgress;
extern float g_fileShare; // percent of the package one file is worth
extern float g_overallProgress; // percent of the package done
extern float g_paintedOverallProgress;

// Size of the reply block; the library never writes into it.
enum { ReplyBlockSize = 1024 };

// Drops the reply block for good: every later callback answer is "stop".
void DropReplyBlock();
