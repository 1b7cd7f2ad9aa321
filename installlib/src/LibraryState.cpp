#include "LibraryState.h"

#include <stdlib.h>

HINSTANCE g_module;
HWND g_dialog;
LONG g_startPending;
BYTE g_cancelRequested;
LONG g_resultCode;
// Allocated by static initialisation, before the loader calls DllMain.
char *g_replyBlock = static_cast<char *>(calloc(1, ReplyBlockSize));
WORD g_fileProgress;
WORD g_paintedFileProgress;
float g_fileShare;
float g_overallProgress;
float g_paintedOverallProgress;

void DropReplyBlock()
{
    free(g_replyBlock);
    g_replyBlock = nullptr;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        g_module = instance;
    return TRUE;
}
