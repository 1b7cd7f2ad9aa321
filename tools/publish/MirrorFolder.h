#pragma once

#include "FileHandle.h"

#include <QString>
#include <QStringList>

// Folders below MIRROR_DIR, reached part by part from MIRROR_DIR's handle. Someone else may
// write MIRROR_DIR: a link or a file met on the way is refused, never followed, so nothing is
// read, written or removed outside MIRROR_DIR.
enum class FolderReach {
    Opened,
    Missing, // a part does not exist (and was not to be created)
    Refused, // a part is a link or no folder, or cannot be opened
};

// MIRROR_DIR itself, the operator's choice (a link included); created first when create says so.
FileHandle OpenMirrorDir(const QString &mirrorDir, bool create, QString *errorString);

// The folder at parts below the folder behind top; missing parts are created 0755 when create
// says so. shownTop names top in messages.
FolderReach ReachFolder(int top, const QString &shownTop, const QStringList &parts, bool create,
                        FileHandle *folder, QString *errorString);

// A subfolder of the folder behind parent, opened without following a link.
FileHandle OpenSubfolder(int parent, const QString &name);
