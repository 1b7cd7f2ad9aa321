#pragma once

#include "BodyWriter.h"
#include "FailureCause.h"
#include "WriterPool.h"
#include "fetch/FileFetch.h"
#include "manifest/SFile.h"
#include "network/Transfer.h"

#include <QTimer>

#include <memory>

// One item of the update sequence on its way: the manifest, its signature or a game file,
// with its own count of failed attempts and its own place in the cycle of servers. With one
// file in flight there is one item at a time; with several, each file in flight has its own.
struct SequenceItem {
    SFile currentFile; // its relativePath is "the path" of the log lines
    qint32 tryCount = 0; // failed attempts on the current server since the last switch
    qint32 serverIndex = 0;
    qint32 firstServerIndex = 0; // where this item's cycle of servers began
    bool downloadError = false; // the attempt in flight has failed
    FailureCause mostTellingCause; // of its failed attempts, for a message (MoreTelling)

    // The attempt in flight: the body's way to disk (written here, or by the writer pool when
    // several files are in flight) and the transfer that brings it.
    QString targetPath;
    std::unique_ptr<BodyWriter> bodyWriter;
    std::unique_ptr<WriterPool::Body> queuedBody;
    std::unique_ptr<Transfer> transfer;
    // Or, for a big game file, the attempt that may use its old copy and what an earlier
    // attempt kept (MainWindow_BigFile.cpp).
    std::unique_ptr<FileFetch> bigFile;
    // The server sent more than the manifest's Size: the item's further attempts take the
    // plain way, which judges by the Key alone.
    bool sizeDisagrees = false;
    // Ranges from several servers made a file that failed its Key (a stale mirror): further
    // attempts take their ranges from their own server alone.
    bool rangesFromOneServer = false;
    // The pause before a file's next attempt on the same server (MainWindow_Files.cpp).
    std::unique_ptr<QTimer> retryTimer;
    // The last progress of the attempt, for the bars when this item becomes the oldest.
    qint64 bytesReceived = 0;
    qint64 bytesTotal = -1;
};
