#include "PatchRun.h"

#include "LibraryState.h"
#include "PatchEngine.h"
#include "ProgressDialog.h"
#include "Resource.h"
#include "Trace.h"

#include <commctrl.h>

// Engine message ids.
enum PatchMessage : DWORD {
    WarningHeader = 1,
    WarningText = 2,
    ErrorHeader = 3,
    ErrorText = 4,
    FileProgress = 5,
    FileCount = 6,
    FileStart = 7,
    FileComplete = 8,
    ProgressText = 9,
    HelpText = 10,
    PatchComment = 11,
    CopyrightText = 12,
    PatchFileDialog = 13,
    InvalidPatchFile = 14,
    PasswordDialog = 15,
    InvalidPassword = 16,
    NextDiskDialog = 17,
    InvalidDisk = 18,
    IdleCall = 21,
};

// Full position of the per-file bar: the engine reports 32768 for a complete file.
static const WORD FullFileProgress = 32768;

void RunPatch()
{
    const DWORD engineResult = PatchEngineApply("install.rtp", PatchCallback, 1);
    g_resultCode = engineResult == 0 ? 0 : 3;
}

static void SetBar(int controlId, int position)
{
    SendDlgItemMessageA(g_dialog, controlId, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

static void RepaintDialog(BOOL erase)
{
    InvalidateRect(g_dialog, nullptr, erase);
    UpdateWindow(g_dialog);
}

static void OnFileProgress(WORD value)
{
    g_fileProgress = value;
    if (!g_dialog)
        return;
    if (value <= FullFileProgress) {
        SetBar(IDC_FILE_PROGRESS, value);
        const double overall
            = static_cast<double>(value) * static_cast<double>(g_fileShare) / 32768.0
            + static_cast<double>(g_overallProgress);
        SetBar(IDC_OVERALL_PROGRESS, static_cast<int>(overall));
    }
    if (value != g_paintedFileProgress) {
        g_paintedFileProgress = value;
        RepaintDialog(FALSE);
    }
    PumpOneMessage();
}

static void OnFileCount(LONG count)
{
    g_overallProgress = 0.0f;
    // A package that announces no file would make the share a division by zero.
    g_fileShare = count != 0 ? 100.0f / static_cast<float>(count) : 0.0f;
}

static void OnFileStart(const char *fileName)
{
    if (!g_dialog)
        return;
    SetBar(IDC_FILE_PROGRESS, 0);
    SetDlgItemTextA(g_dialog, IDC_CURRENT_FILE, fileName);
    RepaintDialog(TRUE);
    PumpOneMessage();
}

// Returns false when the run must stop because the user asked to cancel.
static bool OnFileComplete()
{
    if (!g_dialog)
        return true;
    SetBar(IDC_FILE_PROGRESS, FullFileProgress);
    SetBar(IDC_OVERALL_PROGRESS, static_cast<int>(g_overallProgress));
    if (g_overallProgress != g_paintedOverallProgress) {
        g_paintedOverallProgress = g_overallProgress;
        RepaintDialog(FALSE);
    }
    PumpOneMessage();
    if (!g_cancelRequested)
        return true;
    DropReplyBlock();
    return false;
}

static const char *TextOf(void *data)
{
    return data ? static_cast<const char *>(data) : "";
}

void *WINAPI PatchCallback(DWORD messageId, void *data)
{
    switch (messageId) {
    case WarningHeader:
        WriteTrace("Warning message header: %s\r\n", TextOf(data));
        break;
    case WarningText:
        WriteTrace("Warning message text: %s\r\n", TextOf(data));
        break;
    case ErrorHeader:
        WriteTrace("Error message header: %s\r\n", TextOf(data));
        break;
    case ErrorText:
        WriteTrace("Error message text: %s\r\n", TextOf(data));
        break;
    case FileProgress: {
        // A message without its value carries no progress: it is traced as 0 and leaves the
        // bars and the progress values as they are; the dialog is still served.
        const WORD *value = static_cast<const WORD *>(data);
        WriteTrace("%% Complete this file: %u\r\n", value ? static_cast<unsigned>(*value) : 0u);
        WriteTrace("%% Of this file completed: %2.2f\r\n",
                   value ? static_cast<double>(*value) : 0.0);
        if (value)
            OnFileProgress(*value);
        else
            PumpOneMessage();
        break;
    }
    case FileCount: {
        // Without a count the file share and the overall progress stay as they are.
        const LONG *count = static_cast<const LONG *>(data);
        WriteTrace("Number of files to patch: %ld\r\n", count ? static_cast<long>(*count) : 0L);
        if (count)
            OnFileCount(*count);
        break;
    }
    case FileStart:
        WriteTrace("File patch start: %s\r\n", TextOf(data));
        OnFileStart(TextOf(data));
        break;
    case FileComplete:
        WriteTrace("Current file patch complete.\r\n");
        g_overallProgress = g_overallProgress + g_fileShare;
        WriteTrace("Overall %% Completed: %2.2f\r\n", static_cast<double>(g_overallProgress));
        if (!OnFileComplete())
            return nullptr;
        break;
    case ProgressText:
        WriteTrace("Progress message: %s\r\n", TextOf(data));
        break;
    case HelpText:
        WriteTrace("Help message: %s\r\n", TextOf(data));
        break;
    case PatchComment:
        WriteTrace("Patch file comment: %s\r\n", TextOf(data));
        break;
    case CopyrightText:
        WriteTrace("Copyright message: %s\r\n", TextOf(data));
        break;
    case PatchFileDialog:
        WriteTrace("Patch file dialog.\r\n");
        break;
    case InvalidPatchFile:
        WriteTrace("Invalid patch file alrt.\r\n");
        DropReplyBlock();
        return nullptr;
    case PasswordDialog:
        WriteTrace("Password dialog.\r\n");
        break;
    case InvalidPassword:
        WriteTrace("Invalid password alert.\r\n");
        break;
    case NextDiskDialog:
        WriteTrace("Next disk dialog: %s\r\n", TextOf(data));
        break;
    case InvalidDisk:
        WriteTrace("Invalid disk alert.\r\n");
        break;
    case IdleCall:
        WriteTrace("Idle call-back\r\n");
        PumpOneMessage();
        break;
    default:
        WriteTrace("Unhandle message\r\n");
        break;
    }
    return g_replyBlock;
}
