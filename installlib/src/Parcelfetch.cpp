// Export Parcelfetch: has the Webpatch server fetch the install package into the library's
// folder, then applies it inside the progress dialog as Install does.
#include "ConfigFile.h"
#include "FetchPackage.h"
#include "ModulePaths.h"
#include "ProgressDialog.h"
#include "WebpatchServer.h"

#include <stdio.h>
#include <string.h>

enum ParcelfetchResult : LONG {
    ServerNotCreatable = 1,
    DownloadFailed = 2,
    ConfigNotOpened = 5,
    ConfigShort = 6,
};

// Copies the host program's executable into the library folder, unless it already runs from
// there. The outcome is not examined.
static void CopyHostIntoFolder(const char *libraryFolder)
{
    char hostPath[1024];
    const DWORD length = GetModuleFileNameA(nullptr, hostPath, sizeof hostPath);
    if (length == 0 || length >= sizeof hostPath)
        return;
    char destination[1024];
    const int destinationLength
        = snprintf(destination, sizeof destination, "%s\\%s", libraryFolder, FileNameOf(hostPath));
    if (destinationLength < 0 || static_cast<size_t>(destinationLength) >= sizeof destination)
        return;
    // Short forms make two spellings of the same file compare equal; each conversion only
    // happens where the file exists.
    GetShortPathNameA(hostPath, hostPath, sizeof hostPath);
    GetShortPathNameA(destination, destination, sizeof destination);
    if (_stricmp(hostPath, destination) == 0)
        return;
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (CopyFileA(hostPath, destination, FALSE))
            break;
    }
}

extern "C" LONG Parcelfetch()
{
    char libraryPath[1024];
    char libraryFolder[1024];
    char libraryFileName[1024];
    SplitLibraryPath(libraryPath, sizeof libraryPath, libraryFolder, sizeof libraryFolder,
                     libraryFileName, sizeof libraryFileName);
    SetCurrentDirectoryA(libraryFolder);
    CopyHostIntoFolder(libraryFolder);

    ConfigValues values;
    switch (ReadConfigValues(&values)) {
    case ConfigNotOpenable:
        return ConfigNotOpened;
    case ConfigTooShort:
        return ConfigShort;
    case ConfigRead:
        break;
    }

    LONG result = 0;
    if (!EnsureServer())
        result = ServerNotCreatable;
    else if (!FetchPackage(values))
        result = DownloadFailed;
    else
        result = ShowProgressDialog();
    CoUninitialize();
    return result;
}
