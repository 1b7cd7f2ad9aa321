#pragma once

#include "FileStamp.h"

#include <QString>

// What became of a file that the game no longer ships.
enum class ObsoleteRemoval {
    Removed,
    Missing, // nothing there any more
    Changed, // not the file the updater wrote or checked: someone has put his own there
    Refused, // the path leaves the game folder, passes through a link, or is the updater's own
    Failed, // the file system refused the deletion
};

// Removes the file at relativePath ("/" or "\" separated) below gameFolder when it is still
// exactly the file that `recorded` describes. Every folder on the way is opened without
// following links, so the deletion stays inside the game folder whatever has been planted there.
ObsoleteRemoval RemoveObsoleteFile(const QString &gameFolder, const QString &relativePath,
                                   const FileStamp &recorded);
