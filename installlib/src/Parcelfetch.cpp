// Export Parcelfetch: has the Webpatch server fetch the install package into the library's
// folder, then applies it inside the progress dialog as Install does.
#include "ConfigFile.h"
#include "FetchPackage.h"
#include "HostCopy.h"
#include "ModulePaths.h"
#include "ProgressDialog.h"
#include "WebpatchServer.h"

enum ParcelfetchResult : LONG {
    ServerNotCreatable = 1,
    DownloadFailed = 2,
    ConfigNotOpened = 5,
    ConfigShort = 6,
};

// The whole download step and the patch run after it; returns the export's result code.
static LONG FetchAndInstall()
{
    char libraryFolder[1024];
    char libraryFileName[1024];
    // Without a usable path of its own the library has no folder: the host copy would land
    // in the root of the current drive. The folder stays as it is and nothing is copied; the
    // download step then fails on the same path.
    if (SplitLibraryPath(sizeof libraryFolder - 1, libraryFolder, sizeof libraryFolder,
                         libraryFileName, sizeof libraryFileName)) {
        SetCurrentDirectoryA(libraryFolder);
        CopyHostIntoFolder(libraryFolder);
    }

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
    bool comInitialised = false;
    if (!EnsureServer(&comInitialised))
        result = ServerNotCreatable;
    else if (!FetchPackage(values))
        result = DownloadFailed;
    else
        result = ShowProgressDialog();
    if (comInitialised)
        CoUninitialize();
    return result;
}

extern "C" LONG Parcelfetch()
{
    return FetchAndInstall();
}
