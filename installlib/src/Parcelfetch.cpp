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
    // "Config.Ins" and the server's registration program are looked for in the current folder:
    // a library without a usable folder of its own, or one too long to become the current
    // folder, would take them from the host's folder. The download step cannot work with such
    // a folder anyway.
    if (!SplitLibraryPath(sizeof libraryFolder - 1, libraryFolder, sizeof libraryFolder,
                          libraryFileName, sizeof libraryFileName)
        || !SetCurrentDirectoryA(libraryFolder))
        return DownloadFailed;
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
