#include "HostCopy.h"

#include "ModulePaths.h"

#include <windows.h>

#include <stdio.h>
#include <string.h>

void CopyHostIntoFolder(const char *libraryFolder)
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
