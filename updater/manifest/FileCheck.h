#pragma once

#include "ScanState.h"

#include <QString>

// The verdict on one file of the manifest, and what the state may record of it.
struct FileCheck {
    bool mustFetch = true;
    bool recordable = false; // entry describes the file as it is now
    bool read = false; // the file's bytes were read
    ScanState::Entry entry;
    qsizetype trustedPlace = -1; // where the trusted state holds the record that vouched
};

// Judges the file at localPath against the manifest's key. A file that `trusted` vouches for
// is up to date without being read. Any other is opened once and hashed from that handle:
// it must be fetched when it cannot be opened (missing, a folder, unreadable) or when its
// SHA-1 differs from the key (case-insensitive). Its stamp is taken from the handle before
// the first byte is read, so a write during the hashing shows in the next run's stamp; it is
// recordable only when the path still names that very file, not through a link.
FileCheck CheckFile(const QString &localPath, const QString &relativePath, const QString &key,
                    const ScanState *trusted);
