#include "FileFetch.h"

#include "OpenFile.h"
#include "RangeAnswer.h"

#include "blockmap/BlockRebuild.h"
#include "network/Transport.h"
#include "update/BodyWriter.h"
#include "update/TemporaryFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>

namespace {

// A transfer that ends early keeps what it received only above this size: below it, asking
// again for everything costs less than the bookkeeping.
constexpr qint64 ResumeThreshold = 1 << 20;
// Missing ranges asked for in one request: few round trips for a file changed in many
// places, and a Range header of about a kilobyte, well within what servers take.
constexpr qsizetype RangesPerRequest = 48;

} // namespace

FileFetch::FileFetch(Transport &transportUsed, const Job &fetchJob, QObject *parent)
    : QObject(parent)
    , transport(transportUsed)
    , job(fetchJob)
{
}

FileFetch::~FileFetch()
{
    transfer.reset();
    // An attempt abandoned in mid-transfer (the window closed) keeps what its ranges got.
    const std::vector<RangedFetch::Stretch> stretches
        = ranged ? ranged->stretches() : std::vector<RangedFetch::Stretch>();
    ranged.reset(); // its writer stops before the file closes
    if (!stretches.empty() && rangesKept && ownName.isEmpty())
        rangesKept->Keep(stretches);
    else if (rangesKept)
        rangesKept->Drop();
    if (partial)
        partial->Keep();
    if (assembly.isOpen()) {
        assembly.close();
        QFile::remove(assemblyPath);
    }
}

TransferRequest FileFetch::Request(const QString &url) const
{
    TransferRequest request;
    request.url = url;
    request.stallTimeoutMs = job.stallTimeoutMs;
    request.connectTimeoutMs = job.connectTimeoutMs;
    return request;
}

// Two updaters on one game folder would otherwise write into the same partial files.
void FileFetch::TakePartialName()
{
    MakeTemporaryFolder(job.resumeFolder);
    const QString base
        = PartialFile(job.resumeFolder, job.relativePath, job.key, job.size).basePath();
    if (lock.Acquire(PartialLock::PathFor(base)))
        return;
    ownName = QString::number(QRandomGenerator::global()->generate64(), 16);
    lock.Acquire(PartialLock::PathFor(base + QLatin1Char('-') + ownName));
}

std::unique_ptr<PartialFile> FileFetch::NewPartialFile() const
{
    auto file
        = std::make_unique<PartialFile>(job.resumeFolder, job.relativePath, job.key, job.size);
    if (!ownName.isEmpty())
        file->UseOwnName(ownName);
    return file;
}

void FileFetch::start()
{
    TakePartialName();
    if (job.size >= BlockMap::MinimumFileSize && QFileInfo(job.targetPath).isFile()
        && QFileInfo(job.targetPath).size() > 0)
        FetchMap();
    else
        FetchWhole();
}

void FileFetch::abort()
{
    if (transfer && !transfer->isFinished())
        transfer->abort();
    if (ranged)
        ranged->abort();
}

void FileFetch::Finish(Outcome outcome, const QString &text)
{
    lock.Release(); // what is kept may go on in another updater from here
    // Nothing left to fetch still ends with a full bar, never an empty range (a busy bar).
    if (outcome == Outcome::Committed)
        emit progress(qMax<qint64>(toFetch, 1), qMax<qint64>(toFetch, 1));
    result = outcome;
    failure = text;
    emit finished();
}

// --- Block-level update ---------------------------------------------------------------------

void FileFetch::FetchMap()
{
    TransferRequest request = Request(job.url + QLatin1String(BlockMap::FileSuffix));
    request.maxBodySize = BlockMap::MaximumMapSize(quint64(job.size));
    mapBytes.clear();
    transfer = transport.get(request, [this](const char *data, qint64 size) {
        mapBytes.append(data, size);
        networkBytes += size;
        return true;
    });
    connect(transfer.get(), &Transfer::finished, this, &FileFetch::MapFinished);
}

void FileFetch::MapFinished()
{
    const TransferResult answer = transfer->result();
    transfer.reset();
    QString why;
    if (!answer.ok() || !map.Parse(mapBytes, &why)
        || !BlockRebuild::Describes(map, job.key, job.size)) {
        // No map (a mirror without them, a 404), a damaged one or one of another version:
        // the whole file as always.
        FetchWhole();
        return;
    }
    mapBytes.clear();
    if (!RebuildFromOldCopy()) {
        BlockUpdateFailed(QStringLiteral("old copy"));
        return;
    }
    // An old copy that gives little of the new file (unrelated, emptied) is not worth the
    // block update's ways: the whole-file way keeps what it received when it ends early and
    // may take several ranges at once. A file grown to double its size still goes by blocks.
    if (reused < job.size / 4) {
        BlockUpdateFailed(QStringLiteral("old copy of little use"));
        return;
    }
    FetchNextRange();
}

bool FileFetch::RebuildFromOldCopy()
{
    QFile old;
    if (!OpenOldCopy(old, job.targetPath) || old.size() == 0 || !QDir().mkpath(job.resumeFolder))
        return false;
    assemblyPath = NewPartialFile()->dataPath() + QStringLiteral(".blocks");
    if (!OpenOwnFile(assembly, assemblyPath, true))
        return false;
    BlockRebuild rebuild(map);
    if (!rebuild.CopyFromOldCopy(old, assembly))
        return false;
    reused = qint64(rebuild.reusedBytes());
    missing = rebuild.missingRanges();
    fetched = 0;
    toFetch = job.size - reused;
    if (toFetch > 0)
        emit progress(fetched, toFetch);
    return true;
}

// The missing ranges, several per request while the server answers them so (one round trip
// each rather than one per range), else one request after the other, each only as a 206
// answer for exactly that range: a server that answers otherwise gets asked for the whole file.
void FileFetch::FetchNextRange()
{
    if (missing.isEmpty()) {
        const bool matches = KeyOfDevice(assembly) == job.key.toUpper().toLatin1();
        assembly.close();
        if (!matches) {
            BlockUpdateFailed(QStringLiteral("rebuilt file does not match its key"));
            return;
        }
        QString why;
        if (!PlaceBigFile(assemblyPath, job.targetPath, &why)) {
            QFile::remove(assemblyPath);
            Finish(Outcome::WriteFailed, why);
            return;
        }
        Finish(Outcome::Committed);
        return;
    }
    if (!batchesRefused && missing.size() > 1) {
        FetchRangeBatch();
        return;
    }
    const ByteRange range = missing.first();
    TransferRequest request = Request(job.url);
    request.rangeFrom = qint64(range.offset);
    request.rangeTo = qint64(range.offset + range.length - 1);
    request.maxBodySize = qint64(range.length);
    rangeWritten = 0;
    rangeRefused = false;
    if (!assembly.seek(qint64(range.offset))) {
        BlockUpdateFailed(QStringLiteral("seek"));
        return;
    }
    transfer = transport.get(request, [this, range](const char *data, qint64 size) {
        if (rangeWritten == 0
            && !IsAnswerForRange(transfer->result(), qint64(range.offset),
                                 qint64(range.offset + range.length - 1))) {
            rangeRefused = true;
            return false;
        }
        networkBytes += size;
        if (assembly.write(data, size) != size)
            return false;
        rangeWritten += size;
        fetched += size;
        return true;
    });
    connect(transfer.get(), &Transfer::finished, this, &FileFetch::RangeFinished);
}

void FileFetch::RangeFinished()
{
    const TransferResult answer = transfer->result();
    transfer.reset();
    const ByteRange range = missing.first();
    // A whole-file answer (200), refused at its announced length or at its first byte.
    if (rangeRefused || answer.httpStatus == 200) {
        BlockUpdateFailed(QStringLiteral("no ranges"));
        return;
    }
    if (!answer.ok() || rangeWritten != qint64(range.length)) {
        assembly.close();
        QFile::remove(assemblyPath);
        lastFailure = answer.failure;
        Finish(Outcome::TransferFailed, answer.errorText);
        return;
    }
    missing.removeFirst();
    emit progress(fetched, toFetch);
    FetchNextRange();
}

void FileFetch::FetchRangeBatch()
{
    batch = missing.mid(0, RangesPerRequest);
    QByteArray set;
    qint64 bytes = 0;
    for (const ByteRange &range : std::as_const(batch)) {
        set += (set.isEmpty() ? "" : ",") + QByteArray::number(range.offset) + '-'
            + QByteArray::number(range.offset + range.length - 1);
        bytes += qint64(range.length);
    }
    TransferRequest request = Request(job.url);
    request.rangeSet = set;
    request.maxBodySize = bytes + MultipartRanges::MaximumOverhead(batch.size());
    multipart.reset();
    batchRefused = false;
    batchWriteFailed = false;
    transfer = transport.get(
        request, [this](const char *data, qint64 size) { return TakeBatchBody(data, size); });
    connect(transfer.get(), &Transfer::finished, this, &FileFetch::BatchFinished);
    connect(transfer.get(), &Transfer::progress, this, [this] { emit progress(fetched, toFetch); });
}

bool FileFetch::TakeBatchBody(const char *data, qint64 size)
{
    if (!multipart) {
        const TransferResult &answer = transfer->result();
        const QByteArray boundary = answer.httpStatus == 206
            ? MultipartRanges::BoundaryOf(answer.contentType)
            : QByteArray();
        if (boundary.isEmpty()) {
            batchRefused = true; // a whole file, or one stretch for them all
            return false;
        }
        multipart = std::make_unique<MultipartRanges>(
            boundary, batch, [this](quint64 offset, const char *bytes, qint64 count) {
                if (!assembly.seek(qint64(offset)) || assembly.write(bytes, count) != count) {
                    batchWriteFailed = true;
                    return false;
                }
                fetched += count;
                return true;
            });
    }
    networkBytes += size;
    if (multipart->Take(data, size))
        return true;
    batchRefused = !batchWriteFailed;
    return false;
}

void FileFetch::BatchFinished()
{
    const TransferResult answer = transfer->result();
    transfer.reset();
    const std::unique_ptr<MultipartRanges> parts = std::move(multipart);
    // The parts that came whole are in place, whatever became of the rest.
    if (parts) {
        for (const ByteRange &range : parts->received())
            missing.removeOne(range);
    }
    const bool complete = parts && parts->complete();
    // A whole file (refused at its announced length or at its first byte), a 416 for ranges
    // that are each fine, or parts that are not the ones asked for.
    const bool otherAnswer = !parts
        && ((answer.httpStatus >= 200 && answer.httpStatus < 300) || answer.httpStatus == 416);
    // A multipart answer that broke off (a proxy, a server that tires of many parts): the
    // parts that came stay and the rest go one at a time, which fails the attempt if the
    // server fails them too.
    const bool cutShort = parts && !answer.ok() && !batchWriteFailed
        && answer.failure != TransferResult::Failure::Aborted;
    if (batchRefused || otherAnswer || (answer.ok() && !complete) || cutShort) {
        // The server does not answer several ranges at once as asked: one at a time.
        batchesRefused = true;
        FetchNextRange();
        return;
    }
    if (!answer.ok()) {
        const QString why = assembly.errorString();
        assembly.close();
        QFile::remove(assemblyPath);
        if (batchWriteFailed) {
            Finish(Outcome::WriteFailed, why);
            return;
        }
        lastFailure = answer.failure;
        Finish(Outcome::TransferFailed, answer.errorText);
        return;
    }
    emit progress(fetched, toFetch);
    FetchNextRange();
}

// The map could not give the file: what was rebuilt goes, and the whole file comes in the
// same attempt.
void FileFetch::BlockUpdateFailed(const QString &)
{
    if (assembly.isOpen())
        assembly.close();
    QFile::remove(assemblyPath);
    reused = 0;
    FetchWhole();
}

// --- Whole file, resumed ----------------------------------------------------------------------

void FileFetch::FetchWhole()
{
    partial = NewPartialFile();
    if (!partial->Open()) {
        FailPartialWrite();
        return;
    }
    // A run killed between the last byte and the rename left the whole file: it only needs
    // its check.
    if (partial->heldBytes() == job.size && job.size > 0) {
        if (partial->Commit(job.targetPath) == PartialFile::Outcome::Committed) {
            partial.reset();
            Finish(Outcome::Committed);
            return;
        }
        if (!partial->Open()) {
            FailPartialWrite();
            return;
        }
    }
    if (partial->heldBytes() == 0 && FetchInRanges())
        return;
    // Ranges that this attempt does not go on with would only take room.
    RangedPartial(partial->basePath(), job.key, job.size).Drop();
    TransferRequest request = Request(job.url);
    if (job.size > 0)
        request.maxBodySize = job.size;
    if (partial->heldBytes() > 0) {
        request.rangeFrom = partial->heldBytes();
        request.ifRange = partial->validator();
    }
    bodyStarted = false;
    writeFailed = false;
    fetched = 0;
    toFetch = job.size - partial->heldBytes();
    transfer = transport.get(
        request, [this](const char *data, qint64 size) { return TakeWholeBody(data, size); });
    connect(transfer.get(), &Transfer::finished, this, &FileFetch::WholeFinished);
    connect(transfer.get(), &Transfer::progress, this, [this] { emit progress(fetched, toFetch); });
}

// Several ranges at once, when the sequence allows several transfers and the file is big,
// going on from the stretches an earlier attempt or run kept. With one transfer at a time,
// kept stretches go on one range after the other from this attempt's server.
bool FileFetch::FetchInRanges()
{
    if (rangesTried || job.size < RangedFileSize)
        return false;
    rangesTried = true;
    const bool several = job.ranges >= 2 && !job.rangeUrls.isEmpty();
    rangesKept = std::make_unique<RangedPartial>(partial->basePath(), job.key, job.size);
    if (!rangesKept->OpenKept()
        && (!several || !rangesKept->Create(RangedFetch::Split(job.size, job.ranges)))) {
        rangesKept.reset();
        return false;
    }
    partial->Drop();
    partial.reset();
    rangesHeldBefore = rangesKept->doneBytes();
    rangesFromSeveral = several && job.rangeUrls.size() > 1;
    ranged = std::make_unique<RangedFetch>(
        transport, several ? job.rangeUrls : QStringList {job.url}, job.size,
        rangesKept->stretches(), several ? job.ranges : 1, Request(job.url), rangesKept->file());
    connect(ranged.get(), &RangedFetch::progress, this, [this] {
        rangesKept->Record(ranged->stretches());
        emit progress(ranged->bytesInPlace() - rangesHeldBefore, job.size - rangesHeldBefore);
    });
    toFetch = job.size - rangesHeldBefore;
    connect(ranged.get(), &RangedFetch::finished, this, &FileFetch::RangesFinished);
    ranged->start();
    return true;
}

void FileFetch::RangesFinished()
{
    RangedFetch *done = ranged.release();
    done->deleteLater();
    networkBytes += done->receivedBytes();
    const RangedFetch::Outcome outcome = done->outcome();
    std::unique_ptr<RangedPartial> kept = std::move(rangesKept);
    if (outcome == RangedFetch::Outcome::Failed) {
        // What came stays for the next attempt, on the next server or in the next run.
        if (ownName.isEmpty())
            kept->Keep(done->stretches());
        else
            kept->Drop();
        lastFailure = done->lastFailure();
        Finish(Outcome::TransferFailed, QStringLiteral("a range failed on every server"));
        return;
    }
    // Hashed behind the ranges' writes.
    const bool complete
        = outcome == RangedFetch::Outcome::Complete && done->Key() == job.key.toUpper().toLatin1();
    kept->file().close();
    if (complete) {
        QString why;
        bool placed = QDir().mkpath(QFileInfo(job.targetPath).path());
        if (!placed)
            why = qt_error_string(errno);
        else
            placed = PlaceBigFile(kept->dataPath(), job.targetPath, &why);
        if (!placed) {
            kept->Drop();
            Finish(Outcome::WriteFailed, why);
            return;
        }
        kept->Drop(); // the state; the bytes are the game file now
        Finish(Outcome::Committed);
        return;
    }
    kept->Drop(); // bytes that fail the Key, or cut for another size
    if (outcome == RangedFetch::Outcome::WriteFailed) {
        Finish(Outcome::WriteFailed, done->writeError());
        return;
    }
    // Ranges from several servers that fail the Key may mix two copies of the file, one of
    // them stale: this server's whole file settles it, and the file's later attempts take
    // their ranges from one server.
    const bool mixed = outcome == RangedFetch::Outcome::Complete && rangesFromSeveral;
    mixedRangesFailed = mixed;
    // A server that does not answer ranges, or whose copy has another size than the
    // manifest's: the file whole from it, which judges by the Key alone.
    if (outcome == RangedFetch::Outcome::Refused || outcome == RangedFetch::Outcome::SizeDiffers
        || mixed) {
        FetchWhole();
        return;
    }
    Finish(Outcome::DigestMismatch);
}

// The partial file refused a write or could not be opened: it goes, with the system's words.
void FileFetch::FailPartialWrite()
{
    const QString why = partial->errorString();
    partial->Drop();
    partial.reset();
    Finish(Outcome::WriteFailed, why);
}

bool FileFetch::TakeWholeBody(const char *data, qint64 size)
{
    networkBytes += size;
    if (!bodyStarted) {
        bodyStarted = true;
        const TransferResult &answer = transfer->result();
        const bool rest = transfer->request().rangeFrom > 0
            && IsAnswerForRange(answer, transfer->request().rangeFrom, job.size - 1);
        const QByteArray validator = !answer.etag.isEmpty() ? answer.etag : answer.lastModified;
        if (!rest)
            toFetch = job.size;
        if (!(rest ? partial->Continue() : partial->StartOver(validator))) {
            writeFailed = true;
            return false;
        }
    }
    if (!partial->Write(data, size)) {
        writeFailed = true;
        return false;
    }
    fetched += size;
    return true;
}

void FileFetch::WholeFinished()
{
    const TransferResult answer = transfer->result();
    transfer.reset();
    if (writeFailed) {
        FailPartialWrite();
        return;
    }
    if (!answer.ok()) {
        if (job.size < ResumeThreshold)
            partial->Drop();
        partial->Keep();
        lastFailure = answer.failure;
        Finish(Outcome::TransferFailed, answer.errorText);
        return;
    }
    // A complete answer of another length than the manifest's is judged by the Key alone.
    const PartialFile::Outcome stored = partial->Commit(job.targetPath);
    const QString why = partial->errorString();
    partial.reset();
    switch (stored) {
    case PartialFile::Outcome::Committed:
        Finish(Outcome::Committed);
        return;
    case PartialFile::Outcome::WriteFailed:
        Finish(Outcome::WriteFailed, why);
        return;
    case PartialFile::Outcome::DigestMismatch:
        Finish(Outcome::DigestMismatch);
        return;
    }
}
