// The copy of the host program's executable into the library's folder.
#pragma once

// Copies the host's executable into the folder, unless it already runs from there (same file
// by short path, whatever the letter case). The outcome is not examined.
void CopyHostIntoFolder(const char *libraryFolder);
