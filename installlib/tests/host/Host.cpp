// Test host: loads the install library as a real host program does (common controls
// registered first), calls one export and records what happened:
//   host.exe <Install|Parcelfetch> <library path> <output folder> [-noprogressclass] [-calls N]
//            [-com none|sta|mta] [-resist N]
// <output folder>\trace.txt receives the library's debug output (read through the DBWIN
// buffer protocol), <output folder>\result.txt one line per call with the export's result,
// <output folder>\calls.txt the library's pauses, file copies and terminations (LibraryCalls.h).
//   -com     initialise COM on the calling thread before the calls (none: leave it), and after
//            them add the line "com <result>" of one more initialisation in the same mode (none:
//            multi-threaded): S_FALSE 00000001 when the thread is still initialised as before,
//            S_OK 00000000 when nothing is left, 80010106 when another apartment was left behind
//   -resist  the first N-1 terminations of a process by the library leave it running
#include "LibraryCalls.h"

#include <windows.h>

#include <commctrl.h>
#include <objbase.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char EndMarker[] = "host: export returned\n";

// Trace text of this process, filled by the listener thread.
static char g_trace[256 * 1024];
static size_t g_traceLength;

struct DbwinChannel {
    HANDLE bufferReady;
    HANDLE dataReady;
    HANDLE mapping;
    const char *view; // process id (32 bits), then the zero-terminated text
};
static DbwinChannel g_channel;

static DWORD WINAPI ListenToDebugOutput(void *)
{
    const DWORD ownProcess = GetCurrentProcessId();
    for (;;) {
        SetEvent(g_channel.bufferReady);
        if (WaitForSingleObject(g_channel.dataReady, 30000) != WAIT_OBJECT_0)
            return 1;
        DWORD sender = 0;
        memcpy(&sender, g_channel.view, sizeof sender);
        if (sender != ownProcess)
            continue;
        const char *text = g_channel.view + sizeof sender;
        const size_t length = strnlen(text, 4096 - sizeof sender - 1);
        if (length == sizeof EndMarker - 1 && memcmp(text, EndMarker, length) == 0)
            return 0;
        if (length < sizeof g_trace - g_traceLength) {
            memcpy(g_trace + g_traceLength, text, length);
            g_traceLength += length;
        }
    }
}

static HANDLE StartListener()
{
    // The mutex must exist before the first OutputDebugString of the process.
    CreateMutexA(nullptr, FALSE, "DBWinMutex");
    g_channel.bufferReady = CreateEventA(nullptr, FALSE, FALSE, "DBWIN_BUFFER_READY");
    g_channel.dataReady = CreateEventA(nullptr, FALSE, FALSE, "DBWIN_DATA_READY");
    g_channel.mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096,
                                           "DBWIN_BUFFER");
    if (!g_channel.bufferReady || !g_channel.dataReady || !g_channel.mapping)
        return nullptr;
    g_channel.view
        = static_cast<const char *>(MapViewOfFile(g_channel.mapping, FILE_MAP_READ, 0, 0, 0));
    if (!g_channel.view)
        return nullptr;
    return CreateThread(nullptr, 0, ListenToDebugOutput, nullptr, 0, nullptr);
}

static void WriteOutput(const char *folder, const char *name, const char *text, size_t length)
{
    char path[MAX_PATH];
    snprintf(path, sizeof path, "%s\\%s", folder, name);
    FILE *file = fopen(path, "wb");
    if (!file)
        return;
    fwrite(text, 1, length, file);
    fclose(file);
}

typedef LONG (*ExportFunction)();

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: host <export> <library> <output folder> [options]\n");
        return 2;
    }
    const char *exportName = argv[1];
    const char *libraryPath = argv[2];
    const char *outputFolder = argv[3];
    bool withoutProgressClass = false;
    int calls = 1;
    const char *com = nullptr;
    int terminationsIgnored = 0;
    for (int i = 4; i < argc; ++i) {
        if (strcmp(argv[i], "-noprogressclass") == 0)
            withoutProgressClass = true;
        else if (strcmp(argv[i], "-calls") == 0 && i + 1 < argc)
            calls = atoi(argv[++i]);
        else if (strcmp(argv[i], "-com") == 0 && i + 1 < argc)
            com = argv[++i];
        else if (strcmp(argv[i], "-resist") == 0 && i + 1 < argc)
            terminationsIgnored = atoi(argv[++i]) - 1;
    }
    const DWORD comMode
        = com && strcmp(com, "sta") == 0 ? COINIT_APARTMENTTHREADED : COINIT_MULTITHREADED;
    if (com && strcmp(com, "none") != 0)
        CoInitializeEx(nullptr, comMode);

    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    if (withoutProgressClass)
        UnregisterClassA(PROGRESS_CLASSA, GetModuleHandleA("comctl32.dll"));

    HANDLE listener = StartListener();
    if (!listener) {
        fprintf(stderr, "host: debug output listener not started\n");
        return 2;
    }
    // The wide call also loads a library whose path is longer than MAX_PATH.
    WCHAR widePath[2048];
    MultiByteToWideChar(CP_ACP, 0, libraryPath, -1, widePath, 2048);
    HMODULE library = LoadLibraryExW(widePath, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    ExportFunction function
        = library ? reinterpret_cast<ExportFunction>(GetProcAddress(library, exportName)) : nullptr;
    if (!function) {
        fprintf(stderr, "host: %s not found in %s (error %lu)\n", exportName, libraryPath,
                GetLastError());
        return 2;
    }
    if (!RecordLibraryCalls(library, terminationsIgnored)) {
        fprintf(stderr, "host: the library's imports could not be redirected\n");
        return 2;
    }

    char results[256] = "";
    for (int call = 0; call < calls; ++call) {
        const LONG result = function();
        const size_t used = strlen(results);
        snprintf(results + used, sizeof results - used, "%ld\n", static_cast<long>(result));
    }
    if (com) {
        const size_t used = strlen(results);
        snprintf(results + used, sizeof results - used, "com %08lx\n",
                 static_cast<unsigned long>(CoInitializeEx(nullptr, comMode)));
    }
    OutputDebugStringA(EndMarker);
    if (WaitForSingleObject(listener, 10000) != WAIT_OBJECT_0)
        fprintf(stderr, "host: the end of the debug output was not seen\n");
    WriteOutput(outputFolder, "trace.txt", g_trace, g_traceLength);
    WriteOutput(outputFolder, "result.txt", results, strlen(results));
    const std::string libraryCalls = RecordedLibraryCalls();
    WriteOutput(outputFolder, "calls.txt", libraryCalls.data(), libraryCalls.size());
    return 0;
}
