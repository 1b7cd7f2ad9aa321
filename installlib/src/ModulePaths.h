// Paths of the library's module and of the host program.
#pragma once

#include <stddef.h>

// Splits the full path of the library's module file at its last backslash into folder and file
// name, the path taken with at most `limit` characters: a longer one is cut there, which can
// only shorten the file name. Returns false, the texts empty, when the module path is longer
// than 1023 characters, holds no backslash, would be cut inside its folder (the cut would name
// a parent folder), or when a part does not fit its buffer.
bool SplitLibraryPath(size_t limit, char *folder, size_t folderSize, char *fileName,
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
