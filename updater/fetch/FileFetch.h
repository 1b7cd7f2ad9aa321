#pragma once

#include "MultipartRanges.h"
#include "PartialFile.h"
#include "PartialLock.h"
#include "RangedFetch.h"
#include "RangedPartial.h"

#include "blockmap/BlockMap.h"
#include "blockmap/BlockMatcher.h"
#include "network/Transfer.h"

#include <QFile>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class Transport;

// One attempt at one big game file on one server, in the cheapest way the server and the
// player's disk allow:
//   1. with an older copy on disk and a file of BlockMap::MinimumFileSize or more: the file's
//      block map, the blocks that the old copy still holds, and ranges for the rest;
//   2. otherwise, or when the map is missing, unusable or led to a wrong file: the whole file,
//      continuing from what an earlier attempt or run received (Range with If-Range), kept
//      in a PartialFile when the attempt ends early; a file of RangedFileSize or more, with
//      several ranges allowed, in ranges from several servers, kept in a RangedPartial.
// Whatever the way, the new file is checked against the manifest's Key before it replaces the
// target; the old file stays as it was until then.
class FileFetch : public QObject {
    Q_OBJECT

public:
    struct Job {
        QString url; // of the file on this attempt's server
        QString key; // the manifest's Key
        qint64 size = 0; // the manifest's Size in full
        QString relativePath; // slash-separated, for the partial file's name
        QString targetPath; // the game file, which is also the old copy
        QString resumeFolder; // the updater's folder for partial files
        int stallTimeoutMs = 30000;
        int connectTimeoutMs = 10000;
        // Ranges at once for a file of RangedFileSize or more (1: none), and the file's URL
        // on this attempt's server and the next ones, in the order they are tried.
        int ranges = 1;
        QStringList rangeUrls;
    };
    static constexpr qint64 RangedFileSize = qint64(64) << 20;
    enum class Outcome { Running, Committed, TransferFailed, WriteFailed, DigestMismatch };

    FileFetch(Transport &transport, const Job &job, QObject *parent = nullptr);
    ~FileFetch() override;

    void start();
    // Ends the attempt as TransferFailed, keeping what the whole-file transfer received.
    void abort();
    Outcome outcome() const { return result; }
    QString targetPath() const { return job.targetPath; }
    // What ended a failed attempt; for WriteFailed the system's words, empty when unknown.
    QString failureText() const { return failure; }
    // How the last transfer of a failed attempt ended.
    TransferResult::Failure transferFailure() const { return lastFailure; }
    // Body bytes this attempt received over the network, maps and ranges included.
    qint64 receivedBytes() const { return networkBytes; }
    // Bytes of the new file taken from the old copy.
    qint64 reusedBytes() const { return reused; }
    // Ranges from several servers made a file that failed its Key: the file's later attempts
    // should take their ranges from one server.
    bool mixedRangesFailedKey() const { return mixedRangesFailed; }

signals:
    // Bytes of the file that this attempt has received, out of those it has to fetch: what
    // the old copy or an earlier attempt gave is not fetched, so the speed stays that of the
    // network.
    void progress(qint64 bytesReceived, qint64 bytesToFetch);
    void finished();

private:
    void FetchMap();
    void MapFinished();
    bool RebuildFromOldCopy();
    void FetchNextRange();
    void RangeFinished();
    void FetchRangeBatch();
    bool TakeBatchBody(const char *data, qint64 size);
    void BatchFinished();
    void BlockUpdateFailed(const QString &why);
    void FetchWhole();
    bool FetchInRanges();
    void RangesFinished();
    void WholeFinished();
    bool TakeWholeBody(const char *data, qint64 size);
    void FailPartialWrite();
    void Finish(Outcome outcome, const QString &text = QString());
    TransferRequest Request(const QString &url) const;
    void TakePartialName();
    std::unique_ptr<PartialFile> NewPartialFile() const;

    Transport &transport;
    Job job;
    Outcome result = Outcome::Running;
    QString failure;
    TransferResult::Failure lastFailure = TransferResult::Failure::None;
    std::unique_ptr<Transfer> transfer;
    qint64 networkBytes = 0;
    qint64 reused = 0;
    qint64 fetched = 0; // of the file, by the transfers of the current way
    qint64 toFetch = 0;
    // The partial files' name, held for this updater; with another updater writing under
    // it, a name of this attempt's own (the suffix) whose files are not kept.
    PartialLock lock;
    QString ownName;

    // Block-level update
    QByteArray mapBytes;
    BlockMap map;
    QFile assembly;
    QString assemblyPath; // the new file being rebuilt, in the resume folder
    QList<ByteRange> missing;
    qint64 rangeWritten = 0;
    bool rangeRefused = false;
    // Several missing ranges per request, until the server answers a batch otherwise.
    QList<ByteRange> batch;
    std::unique_ptr<MultipartRanges> multipart;
    bool batchRefused = false;
    bool batchWriteFailed = false;
    bool batchesRefused = false;

    // Whole file, in ranges from several servers
    std::unique_ptr<RangedFetch> ranged;
    std::unique_ptr<RangedPartial> rangesKept;
    qint64 rangesHeldBefore = 0; // bytes the ranges held when this attempt began
    bool rangesTried = false;
    bool rangesFromSeveral = false; // servers, in this attempt's ranges
    bool mixedRangesFailed = false;

    // Whole file
    std::unique_ptr<PartialFile> partial;
    bool bodyStarted = false;
    bool writeFailed = false;
};
