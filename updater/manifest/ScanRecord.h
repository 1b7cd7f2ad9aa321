#pragma once

#include "ScanState.h"

#include <QList>
#include <QString>

#include <cstddef>
#include <vector>

// A file that an earlier run hashed or wrote and that the manifest no longer lists.
struct ObsoleteEntry {
    QString relativePath;
    FileStamp stamp; // as recorded: only that very file may go
};

// What a scan leaves for the rest of the run: the state of the game folder to write once the
// downloads are done, and the files that the game no longer has. Filled on the scan's thread
// before its finished notice, read and changed on the window's thread after it.
struct ScanRecord {
    ScanState state; // every listed file found up to date, hashed or written, in manifest order
    QList<ObsoleteEntry> obsolete;
    bool complete = false; // the scan judged every file of the manifest
    bool changed = false; // the state differs from the one read at the start
};

// The entries of `previous` that the manifest no longer lists. `listed` holds the ListedForm of
// every manifest path, in any order: it is sorted here once a recorded path is not found again,
// which a scan of an unchanged game never needs. An entry whose file is recorded again under a
// listed path (the same file id) is not obsolete either: that covers the other spellings of one
// file on a file system that ignores letter case.
QList<ObsoleteEntry> ObsoleteFiles(const ScanState &previous, const ScanState &current,
                                   std::vector<std::size_t> &listed);

// A hash of the path with "\" read as "/", and on Windows with letters case-folded: there
// "Data\A.dat" and "data/a.dat" are one file, on Linux two. Two paths that differ otherwise
// may share it, which only keeps a file that could have gone.
std::size_t ListedForm(const QString &relativePath);
