#include "ModulePaths.h"

#include "LibraryState.h"

#include <string.h>

bool CopyText(char *buffer, size_t bufferSize, const char *text)
{
    const size_t length = strlen(text);
    const size_t kept = length < bufferSize ? length : bufferSize - 1;
    memcpy(buffer, text, kept);
    buffer[kept] = '\0';
    return kept == length;
}

bool SplitLibraryPath(char *path, size_t pathSize, char *folder, size_t folderSize, char *fileName,
                      size_t fileNameSize)
{
    folder[0] = '\0';
    fileName[0] = '\0';
    const DWORD length = GetModuleFileNameA(g_module, path, static_cast<DWORD>(pathSize));
    if (length == 0 || length >= pathSize)
        return false;
    char *separator = strrchr(path, '\\');
    if (!separator)
        return false;
    if (!CopyText(fileName, fileNameSize, separator + 1))
        return false;
    *separator = '\0';
    const bool folderFits = CopyText(folder, folderSize, path);
    *separator = '\\';
    return folderFits;
}

const char *FileNameOf(const char *path)
{
    // A separator in the first place does not count: such a path is taken whole.
    const char *name = path;
    for (const char *c = path; *c; ++c) {
        if (c != path && (*c == '\\' || *c == '/'))
            name = c + 1;
    }
    return name;
}
