#include "ProgressDialog.h"

#include "LibraryState.h"
#include "PatchRun.h"
#include "Resource.h"

#include <commctrl.h>

LONG ShowProgressDialog()
{
    const INT_PTR endValue
        = DialogBoxParamA(g_module, MAKEINTRESOURCEA(IDD_PROGRESS), nullptr, ProgressDialogProc, 0);
    return static_cast<LONG>(endValue);
}

static void LoadDialogTexts(HWND dialog)
{
    char text[260];
    LoadStringA(g_module, IDS_PROGRESS_ACTIVITY, text, sizeof text);
    SetDlgItemTextA(dialog, IDC_ACTIVITY, text);
    LoadStringA(g_module, IDS_PROGRESS_CANCEL, text, sizeof text);
    SetDlgItemTextA(dialog, IDCANCEL, text);
    LoadStringA(g_module, IDS_PROGRESS_CAPTION, text, sizeof text);
    SetWindowTextA(dialog, text);
}

// Centres the dialog on the screen by the size of its client area and keeps it on top.
static void PlaceDialog(HWND dialog)
{
    RECT client;
    GetClientRect(dialog, &client);
    const int x = (GetSystemMetrics(SM_CXSCREEN) - client.right) / 2;
    const int y = (GetSystemMetrics(SM_CYSCREEN) - client.bottom) / 2;
    SetWindowPos(dialog, HWND_TOPMOST, x, y, 0, 0, SWP_NOSIZE);
}

static INT_PTR OnInitDialog(HWND dialog)
{
    g_dialog = dialog;
    g_startPending = 1;
    SendDlgItemMessageA(dialog, IDC_FILE_PROGRESS, PBM_SETRANGE, 0, MAKELPARAM(0, 32768));
    SendDlgItemMessageA(dialog, IDC_OVERALL_PROGRESS, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    LoadDialogTexts(dialog);
    PlaceDialog(dialog);
    return TRUE;
}

static void OnPaint(HWND dialog)
{
    PAINTSTRUCT paint;
    BeginPaint(dialog, &paint);
    EndPaint(dialog, &paint);
    // Repaints forced by the callback during the run find the flag cleared.
    if (!g_startPending)
        return;
    g_startPending = 0;
    RunPatch();
    if (g_cancelRequested)
        g_resultCode = 8;
    EndDialog(dialog, g_resultCode);
}

static void OnCommand(HWND dialog, WPARAM command)
{
    if (command == IDOK)
        EndDialog(dialog, g_resultCode);
    else if (command == IDCANCEL)
        g_cancelRequested = 1; // the run stops at the end of the current file
}

INT_PTR CALLBACK ProgressDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        return OnInitDialog(dialog);
    case WM_PAINT:
        OnPaint(dialog);
        return FALSE;
    case WM_COMMAND:
        OnCommand(dialog, wParam);
        return FALSE;
    default:
        return FALSE;
    }
}

void PumpOneMessage()
{
    if (!g_dialog)
        return;
    MSG msg;
    if (!PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE))
        return;
    // A message is waiting, so this retrieval does not block; a quit message is consumed here.
    // The waiting message can be gone by now (a message hook or a handler of a sent message
    // took it): then msg still holds the copy of the look, which was handled elsewhere.
    if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
        return;
    if (IsDialogMessageA(g_dialog, &msg))
        return;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
}
