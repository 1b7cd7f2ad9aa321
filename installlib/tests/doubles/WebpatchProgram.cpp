// Test double of the outside program webpatch.exe.
//   -regserver  records the start with its window's show state and registers WebpatchServer.dll of
//   the same folder as the
//               in-process server of the Webpatch class (unless the script says "register no")
//   -idle       stands for the running server process until it is ended (at most 60 s)
//   -exit259    ends at once with the exit code 259, which reads like "still active"
#include "WebpatchScript.h"

#include <stdio.h>
#include <string.h>

// Makes the class key appear in one step: it is written under another name and renamed, so
// that no creation ever sees a half-written key.
static bool RegisterServer(const char *folder)
{
    char serverPath[MAX_PATH];
    snprintf(serverPath, sizeof serverPath, "%sWebpatchServer.dll", folder);
    char pendingKey[128];
    snprintf(pendingKey, sizeof pendingKey, "%s.pending", WebpatchClassKey);
    RegDeleteTreeA(HKEY_CLASSES_ROOT, pendingKey);

    char inprocKey[160];
    snprintf(inprocKey, sizeof inprocKey, "%s\\InprocServer32", pendingKey);
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, inprocKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                        nullptr)
        != ERROR_SUCCESS)
        return false;
    RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE *>(serverPath),
                   static_cast<DWORD>(strlen(serverPath) + 1));
    static const char threading[] = "Apartment";
    RegSetValueExA(key, "ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE *>(threading),
                   sizeof threading);
    RegCloseKey(key);

    RegDeleteTreeA(HKEY_CLASSES_ROOT, WebpatchClassKey);
    HKEY classes = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID", 0, KEY_ALL_ACCESS, &classes) != ERROR_SUCCESS)
        return false;
    const char *classId = strchr(WebpatchClassKey, '{');
    WCHAR pendingName[64];
    WCHAR finalName[64];
    swprintf(pendingName, 64, L"%hs.pending", classId);
    swprintf(finalName, 64, L"%hs", classId);
    const LONG renamed = RegRenameKey(classes, pendingName, finalName);
    RegCloseKey(classes);
    return renamed == ERROR_SUCCESS;
}

int main(int argc, char **argv)
{
    char folder[MAX_PATH];
    ModuleFolder(nullptr, folder, sizeof folder);
    const char *mode = argc > 1 ? argv[1] : "";
    if (strcmp(mode, "-idle") == 0) {
        Sleep(60000);
        return 0;
    }
    if (strcmp(mode, "-exit259") == 0)
        return STILL_ACTIVE;
    if (strcmp(mode, "-regserver") != 0)
        return 1;

    // How the program's window was asked to show (SW_HIDE is 0).
    STARTUPINFOA startup = {};
    GetStartupInfoA(&startup);
    const int show = (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : -1;
    WebpatchScript script;
    ReadWebpatchScript(folder, &script);
    if (!script.registers) {
        RecordCall(folder, "regserver refused show=%d", show);
        return 1;
    }
    const bool registered = RegisterServer(folder);
    RecordCall(folder, "%s show=%d", registered ? "regserver" : "regserver failed", show);
    return registered ? 0 : 1;
}
