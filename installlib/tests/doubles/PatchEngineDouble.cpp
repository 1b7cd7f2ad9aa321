// Test double of the patch engine PATCHW32.dll. Its apply entry (ordinal 1) plays the package
// file as a script of engine messages, one command a line:
//   msg <id> [text | number]  call the callback (5: 16-bit value, 6: 32-bit count, texts else;
//                             no text: null data)
//   null <id>                 call the callback with null data (also for 5 and 6)
//   long <id> <length>        call the callback with a text of <length> letters x
//   post cancel|escape|close|enter|quit   post that input to the progress dialog
//   post command <n>          post WM_COMMAND with the word parameter n to the dialog
//   post taken                post a message to a window of the double; a message hook handles
//                             it, and all else waiting, as soon as anyone looks at it
//   taken                     record how often that message was dispatched so far
//   dialog                    record the dialog's texts, placement and bar ranges
//   paints                    record how many paints the dialog received so far
//   result <n>                the value the entry returns (0 unless given)
// Every step is recorded in "patchlog.txt" in the current folder: for each message its answer
// (go / null) and, while the dialog exists, both bars' positions and the file label.
#include <windows.h>

#include <commctrl.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef void *(WINAPI *PatchCallbackFunction)(DWORD messageId, void *data);

static HWND g_dialog;
static WNDPROC g_dialogProcedure;
static int g_paints;
static HWND g_takenWindow;
static HHOOK g_takenHook;
static int g_takenDispatches;
static const UINT TakenMessage = WM_APP + 17;

static void Record(const char *format, ...)
{
    FILE *log = fopen("patchlog.txt", "ab");
    if (!log)
        return;
    va_list args;
    va_start(args, format);
    vfprintf(log, format, args);
    va_end(args);
    fputc('\n', log);
    fclose(log);
}

static LRESULT CALLBACK CountPaints(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_PAINT)
        ++g_paints;
    return CallWindowProcA(g_dialogProcedure, window, message, wParam, lParam);
}

static BOOL CALLBACK FindDialog(HWND window, LPARAM)
{
    char className[32];
    GetClassNameA(window, className, sizeof className);
    if (strcmp(className, "#32770") != 0)
        return TRUE;
    g_dialog = window;
    return FALSE;
}

// The progress dialog of the calling thread, watched for paints from the first look on.
static HWND Dialog()
{
    if (g_dialog && IsWindow(g_dialog))
        return g_dialog;
    g_dialog = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), FindDialog, 0);
    if (g_dialog) {
        g_paints = 0;
        g_dialogProcedure = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrA(g_dialog, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(CountPaints)));
    }
    return g_dialog;
}

static void RecordAnswer(DWORD id, void *answer)
{
    HWND dialog = Dialog();
    const char *said = answer ? "go" : "null";
    if (!dialog) {
        Record("%lu %s nodialog", id, said);
        return;
    }
    char label[1100];
    GetDlgItemTextA(dialog, 1002, label, sizeof label);
    const LRESULT file = SendDlgItemMessageA(dialog, 1000, PBM_GETPOS, 0, 0);
    const LRESULT total = SendDlgItemMessageA(dialog, 1001, PBM_GETPOS, 0, 0);
    Record("%lu %s file=%ld total=%ld label=%.40s", id, said, static_cast<long>(file),
           static_cast<long>(total), label);
}

static void RecordDialog()
{
    HWND dialog = Dialog();
    if (!dialog) {
        Record("dialog none");
        return;
    }
    char caption[300];
    char activity[300];
    char button[300];
    char label[300];
    GetWindowTextA(dialog, caption, sizeof caption);
    GetDlgItemTextA(dialog, 1003, activity, sizeof activity);
    GetDlgItemTextA(dialog, IDCANCEL, button, sizeof button);
    GetDlgItemTextA(dialog, 1002, label, sizeof label);
    Record("caption=%s|activity=%s|button=%s|label=%s", caption, activity, button, label);
    RECT window;
    RECT client;
    GetWindowRect(dialog, &window);
    GetClientRect(dialog, &client);
    const bool topmost = (GetWindowLongA(dialog, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
    Record("place x=%ld y=%ld client=%ldx%ld screen=%dx%d topmost=%d visible=%d", window.left,
           window.top, client.right, client.bottom, GetSystemMetrics(SM_CXSCREEN),
           GetSystemMetrics(SM_CYSCREEN), topmost ? 1 : 0, IsWindowVisible(dialog) ? 1 : 0);
    PBRANGE fileRange;
    PBRANGE totalRange;
    SendDlgItemMessageA(dialog, 1000, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&fileRange));
    SendDlgItemMessageA(dialog, 1001, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&totalRange));
    Record("ranges file=%d-%d total=%d-%d", fileRange.iLow, fileRange.iHigh, totalRange.iLow,
           totalRange.iHigh);
}

static LRESULT CALLBACK TakenWindowProcedure(HWND window, UINT message, WPARAM wParam,
                                             LPARAM lParam)
{
    if (message == TakenMessage) {
        ++g_takenDispatches;
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// Stands for whatever empties the queue between a look and the removal (a hook of the host, a
// handler of a sent message that runs a message loop of its own): the first look at the
// message handles it and everything else that is waiting.
static LRESULT CALLBACK TakeOnLook(int code, WPARAM removal, LPARAM lParam)
{
    static bool taking;
    const MSG *message = reinterpret_cast<const MSG *>(lParam);
    if (code == HC_ACTION && removal == PM_NOREMOVE && !taking && message->hwnd == g_takenWindow
        && message->message == TakenMessage) {
        taking = true;
        MSG taken;
        while (PeekMessageA(&taken, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&taken);
        taking = false;
    }
    return CallNextHookEx(g_takenHook, code, removal, lParam);
}

static void PostTakenMessage()
{
    if (!g_takenWindow) {
        WNDCLASSA windowClass = {};
        windowClass.lpfnWndProc = TakenWindowProcedure;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = "PatchEngineDoubleTaken";
        RegisterClassA(&windowClass);
        g_takenWindow = CreateWindowA(windowClass.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                      nullptr, windowClass.hInstance, nullptr);
        g_takenHook = SetWindowsHookExA(WH_GETMESSAGE, TakeOnLook, nullptr, GetCurrentThreadId());
    }
    PostMessageA(g_takenWindow, TakenMessage, 0, 0);
}

static void PostInput(const char *what)
{
    HWND dialog = Dialog();
    if (strcmp(what, "quit") == 0) {
        PostQuitMessage(0);
    } else if (strcmp(what, "taken") == 0) {
        PostTakenMessage();
    } else if (!dialog) {
        Record("post %s: no dialog", what);
        return;
    } else if (strncmp(what, "command ", 8) == 0) {
        PostMessageA(dialog, WM_COMMAND, strtoul(what + 8, nullptr, 10), 0);
    } else if (strcmp(what, "cancel") == 0) {
        PostMessageA(GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0);
    } else if (strcmp(what, "escape") == 0) {
        PostMessageA(GetDlgItem(dialog, IDCANCEL), WM_KEYDOWN, VK_ESCAPE, 0);
    } else if (strcmp(what, "close") == 0) {
        PostMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
    } else if (strcmp(what, "enter") == 0) {
        PostMessageA(dialog, WM_COMMAND, IDOK, 0);
    }
    Record("post %s", what);
}

static void SendMessageToEngineCallback(PatchCallbackFunction callback, DWORD id, char *argument)
{
    WORD progress = static_cast<WORD>(strtoul(argument, nullptr, 10));
    LONG count = strtol(argument, nullptr, 10);
    void *data = nullptr;
    if (id == 5)
        data = &progress;
    else if (id == 6)
        data = &count;
    else if (*argument)
        data = argument;
    RecordAnswer(id, callback(id, data));
}

extern "C" DWORD WINAPI PatchEngineDoubleApply(const char *package, PatchCallbackFunction callback,
                                               DWORD mode)
{
    g_dialog = nullptr;
    Record("apply %s mode=%lu", package, mode);
    FILE *script = fopen(package, "rb");
    if (!script) {
        RecordAnswer(14, callback(14, nullptr));
        Record("end result=1");
        return 1;
    }
    DWORD result = 0;
    char line[4096];
    while (fgets(line, sizeof line, script)) {
        line[strcspn(line, "\r\n")] = '\0';
        char command[16] = "";
        int used = 0;
        if (sscanf(line, "%15s %n", command, &used) < 1)
            continue;
        char *rest = line + used;
        if (strcmp(command, "msg") == 0) {
            char *argument = nullptr;
            const DWORD id = strtoul(rest, &argument, 10);
            while (*argument == ' ')
                ++argument;
            SendMessageToEngineCallback(callback, id, argument);
        } else if (strcmp(command, "null") == 0) {
            const DWORD id = strtoul(rest, nullptr, 10);
            RecordAnswer(id, callback(id, nullptr));
        } else if (strcmp(command, "taken") == 0) {
            Record("taken dispatched=%d", g_takenDispatches);
        } else if (strcmp(command, "long") == 0) {
            char *lengthText = nullptr;
            const DWORD id = strtoul(rest, &lengthText, 10);
            const size_t length = strtoul(lengthText, nullptr, 10);
            char *text = static_cast<char *>(malloc(length + 1));
            memset(text, 'x', length);
            text[length] = '\0';
            RecordAnswer(id, callback(id, text));
            free(text);
        } else if (strcmp(command, "post") == 0) {
            PostInput(rest);
        } else if (strcmp(command, "paints") == 0) {
            Record("paints=%d", g_paints);
        } else if (strcmp(command, "dialog") == 0) {
            RecordDialog();
        } else if (strcmp(command, "result") == 0) {
            result = strtoul(rest, nullptr, 10);
        }
    }
    fclose(script);
    Record("end result=%ld", static_cast<long>(result));
    return result;
}
