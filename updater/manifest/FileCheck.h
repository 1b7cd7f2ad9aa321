#pragma once

#include "ScanState.h"

#include <QString>

#include <condition_variable>
#include <mutex>

class QThread;

// The verdict on one file of the manifest, and what the state may record of it.
struct FileCheck {
    bool mustFetch = true;
    bool recordable = false; // entry describes the file as it is now
    bool read = false; // the file's bytes were read
    ScanState::Entry entry;
    qsizetype trustedPlace = -1; // where the trusted state holds the record that vouched
};

// Bounds how many files are hashed at once, while more threads may take the stamps of files
// that need no reading: a stamp costs a few microseconds of the system's path walk, a hash as
// long as the file's bytes take.
class HashGate {
public:
    // A stop asked of `scanThread` lets the files waiting at the gate go unread.
    explicit HashGate(int count, const QThread *scanThread = nullptr)
        : free(count)
        , scanThread(scanThread)
    {
    }
    // False, without a place, once the scan is asked to stop.
    bool Enter();
    void Leave();

private:
    std::mutex mutex;
    std::condition_variable freed;
    int free;
    const QThread *const scanThread;
};

// Judges the file at localPath against the manifest's key. A file that `trusted` vouches for
// is up to date without being read. Any other is opened once and hashed from that handle:
// it must be fetched when it cannot be opened (missing, a folder, unreadable) or when its
// SHA-1 differs from the key (case-insensitive). Its stamp is taken from the handle before
// the first byte is read, so a write during the hashing shows in the next run's stamp; it is
// recordable only when the path still names that very file, not through a link.
// expectedPlace: where `trusted` probably records the path (-1: nowhere in particular).
FileCheck CheckFile(const QString &localPath, const QString &relativePath, const QString &key,
                    const ScanState *trusted, qsizetype expectedPlace = -1,
                    HashGate *gate = nullptr);
