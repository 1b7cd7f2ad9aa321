// Paths of the library's module and of the host program.
#pragma once

#include <stddef.h>

// Writes the full path of the library's module file into path and splits it at its last
// backslash into folder and file name. Returns false when the path does not fit or holds no
// separator; the texts are empty then.
bool SplitLibraryPath(char *path, size_t pathSize, char *folder, size_t folderSize, char *fileName,
                      size_t fileNameSize);

// Copies text into a fixed buffer; returns false, leaving a cut text, when it does not fit.
bool CopyText(char *buffer, size_t bufferSize, const char *text);

template<size_t N> bool CopyText(char (&buffer)[N], const char *text)
{
    return CopyText(buffer, N, text);
}

// The part of a path after its last backslash or slash; a path without such a separator
// after its first character is taken whole.
const char *FileNameOf(const char *path);
