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

bool SplitLibraryPath(size_t limit, char *folder, size_t folderSize, char *fileName,
                      size_t fileNameSize)
{
    folder[0] = '\0';
    fileName[0] = '\0';
    // The whole path is read and cut here: a short buffer would leave the cut path without its
    // terminator on some systems (Wine and Windows XP do so).
    char path[1024];
    const DWORD length = GetModuleFileNameA(g_module, path, sizeof path);
    if (length == 0 || length >= sizeof path)
        return false;
    // A cut inside the folder would leave the name of a parent folder.
    const char *folderEnd = strrchr(path, '\\');
    if (!folderEnd || static_cast<size_t>(folderEnd - path) >= limit)
        return false;
    if (length > limit)
        path[limit] = '\0';
    char *separator = strrchr(path, '\\');
    *separator = '\0';
    if (CopyText(folder, folderSize, path) && CopyText(fileName, fileNameSize, separator + 1))
        return true;
    folder[0] = '\0';
    fileName[0] = '\0';
    return false;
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
