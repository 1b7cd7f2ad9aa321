#include "FileUpdateRetriever.h"

#include "FileCheck.h"
#include "PlainManifest.h"
#include "SafePath.h"
#include "ScanRelease.h"
#include "StateLoad.h"
#include "app/LocalPath.h"
#include "app/OwnNames.h"
#include "app/Settings.h"
#include "app/StartThread.h"

#include <QBuffer>
#include <QFile>
#include <QThread>
#include <QXmlStreamReader>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace {

// One File element of the manifest, as the walk meets it, and what the checks make of its
// path.
struct ManifestEntry {
    SFile record;
    // A plain manifest's element as written: the record is made from it with the rest.
    std::optional<PlainManifest::RawFile> raw;
    bool accepted = false; // inside the game directory, and none of the updater's own names
    QString localPath;
    std::size_t listed = 0; // the path's ListedForm, when obsolete files are wanted
    qsizetype number = 0; // File elements before it in the manifest
};

// Skips white-space character data: only markup and real text count as tokens.
void Advance(QXmlStreamReader &reader)
{
    reader.readNext();
    while (!reader.atEnd() && reader.isCharacters() && reader.isWhitespace())
        reader.readNext();
}

// Reads up to the start tag of Root and past it. False when the document does not begin with
// it: then it lists nothing.
bool EnterRoot(QXmlStreamReader &reader)
{
    Advance(reader);
    const QXmlStreamReader::TokenType first = reader.tokenType();
    Advance(reader);
    if (first != QXmlStreamReader::StartDocument || !reader.isStartElement()
        || reader.name() != QLatin1String("Root"))
        return false;
    Advance(reader);
    return true;
}

void ReadSize(const QXmlStreamAttributes &attributes, SFile &record)
{
    if (attributes.hasAttribute(QStringLiteral("Size")))
        SetSizeFromText(record, attributes.value(QStringLiteral("Size")));
}

// The File elements of a manifest in document order, each with the directory prefix in force.
class ManifestWalk {
public:
    explicit ManifestWalk(QXmlStreamReader &reader)
        : reader(reader)
    {
    }

    // The record of the next File element; false at the end of the document or at its first
    // fault, whatever follows it.
    bool NextFile(SFile *record)
    {
        for (; !reader.atEnd(); Advance(reader)) {
            if (!reader.isStartElement())
                continue;
            if (reader.name() == QLatin1String("Directory")) {
                ReadPrefix();
            } else if (reader.name() == QLatin1String("File")) {
                *record = ReadFile();
                Advance(reader);
                return true;
            }
        }
        return false;
    }

private:
    // A Directory's Name replaces the prefix; one without Name changes nothing.
    void ReadPrefix()
    {
        const QXmlStreamAttributes attributes = reader.attributes();
        if (attributes.hasAttribute(QStringLiteral("Name")))
            prefix = attributes.value(QStringLiteral("Name")).toString();
    }

    SFile ReadFile() const
    {
        const QXmlStreamAttributes attributes = reader.attributes();
        SFile record;
        record.relativePath = prefix + attributes.value(QStringLiteral("Name")).toString();
        record.key = attributes.value(QStringLiteral("Key")).toString();
        ReadSize(attributes, record);
        return record;
    }

    QXmlStreamReader &reader;
    QString prefix;
};

// File elements read ahead of the hashing threads, one batch checked while the next is read.
// The bound keeps a hostile manifest of millions of entries from holding them all in memory;
// batches this small let the checks of a real game start long before its manifest is read.
constexpr std::size_t ScanBatchSize = 4096;

// True once the thread running the scan is asked to stop (the window is closing): hashing
// a large game takes seconds, and nobody waits for the result any more.
bool StopRequested(const QThread *scanThread)
{
    return scanThread->isInterruptionRequested();
}

// What the scan knows of the game folder from earlier runs, and what it learns now. The state
// file is read on a thread of its own while the manifest is walked; nothing looks at it
// before Ready.
struct ScanMemory {
    ~ScanMemory() { Ready(); }
    void Ready()
    {
        if (!loading.joinable())
            return;
        loading.join();
    }

    // An unchanged game records exactly what the previous state holds, in its order: while
    // it does, the records are only counted, and taken over whole at the end. Recording them
    // one by one took a fifth of the scan's thread for 200,000 files.
    void Keep(const QString &relativePath, const FileCheck &check)
    {
        if (following && check.trustedPlace == followed) {
            ++followed;
            return;
        }
        RecordFollowed();
        record->state.Record(relativePath, check.entry);
    }
    // The records counted so far, recorded after all: the record parts from the previous state.
    void RecordFollowed()
    {
        if (!following)
            return;
        following = false;
        record->state.Reserve(previous.size());
        for (qsizetype place = 0; place < followed; ++place)
            record->state.Record(previous.Paths()[place], previous.EntryAt(place));
    }

    QString baseDirectory;
    std::thread loading;
    ScanState previous;
    const ScanState *trusted = nullptr; // the previous state, unless every file is to be read
    ScanRecord *record = nullptr; // nullptr: nothing is kept
    // The manifest's paths, in ListedForm, when obsolete files are wanted.
    std::vector<std::size_t> listed;
    // A file changed twice within one tick of the file system's clock keeps its stamp: only a
    // file last changed before the scan began is known to hold the bytes that were hashed.
    qint64 scanStart = FileClockNow();
    bool findObsolete = false;
    qsizetype vouched = 0; // files the previous state vouched for
    bool following = true; // the record is the first `followed` records of the previous state
    qsizetype followed = 0;
};

// The work on a path that needs no other entry: done by whichever thread checks the file, so
// that the walk of the manifest only reads it.
void Prepare(ManifestEntry &entry, const ScanMemory &memory)
{
    if (entry.raw) {
        PlainManifest::Decode(*entry.raw, &entry.record);
        entry.raw.reset();
    }
    const QString &relativePath = entry.record.relativePath;
    entry.accepted = IsSafeRelativePath(relativePath, memory.baseDirectory)
        && !IsUpdaterWorkName(relativePath);
    if (!entry.accepted)
        return;
    entry.localPath = LocalPath(memory.baseDirectory + relativePath);
    if (memory.findObsolete)
        entry.listed = ListedForm(relativePath);
}

FileCheck Check(const ManifestEntry &entry, const ScanMemory &memory, HashGate *gate = nullptr)
{
    return CheckFile(entry.localPath, entry.record.relativePath, entry.record.key, memory.trusted,
                     entry.number, gate);
}

// Threads that check a batch: the files to hash are bounded by the gate, not by these. More
// than this many only wait for one another in the system's path walk.
constexpr int MaxCheckThreads = 8;

int CheckThreads(int hashThreads)
{
    return std::max(hashThreads, std::min(MaxCheckThreads, QThread::idealThreadCount()));
}

// Manifest entries left out: the first few named, all counted.
struct Refusals {
    void Add(const QString &relativePath)
    {
        if (++count <= FileUpdateRetriever::RefusedPathsListed)
            paths.append(relativePath);
    }
    QStringList paths;
    qsizetype count = 0;
};

// A batch of entries being checked by a few threads, every check in its entry's own slot. The
// checks stop early, leaving the rest unchecked, when the scan is asked to stop.
class CheckBatch {
public:
    // `done`: the entries of the batch before, freed by a helper rather than by the walk.
    CheckBatch(std::vector<ManifestEntry> batch, std::vector<ManifestEntry> done,
               const ScanMemory &memory, HashGate &gate)
        : entries(std::move(batch))
        , checks(entries.size())
        , memory(memory)
        , gate(gate)
        , scanThread(QThread::currentThread())
        , done(std::move(done))
    {
    }
    ~CheckBatch() { Join(); }
    CheckBatch(const CheckBatch &) = delete;
    CheckBatch &operator=(const CheckBatch &) = delete;

    // Helpers check while the caller goes on reading the manifest.
    void Start(int helpers)
    {
        const std::size_t count = std::min<std::size_t>(std::size_t(helpers), entries.size());
        pool.reserve(count);
        // Those that cannot be started leave their share to the others and the caller.
        for (std::size_t i = 0; i < count; ++i) {
            std::thread helper;
            if (!StartThread(helper, [this] { Work(); }))
                break;
            pool.push_back(std::move(helper));
        }
    }
    // The caller checks what is left along with the helpers, and waits for them.
    void Complete()
    {
        Work();
        Join();
    }

    std::vector<ManifestEntry> entries; // each slot written by the one thread that took it
    std::vector<FileCheck> checks;

private:
    void Work()
    {
        if (!doneFreed.exchange(true))
            std::vector<ManifestEntry>().swap(done);
        for (std::size_t i = next++; i < entries.size() && !StopRequested(scanThread); i = next++) {
            Prepare(entries[i], memory);
            if (entries[i].accepted)
                checks[i] = Check(entries[i], memory, &gate);
        }
    }
    void Join()
    {
        for (std::thread &thread : pool)
            thread.join();
        pool.clear();
    }

    const ScanMemory &memory;
    HashGate &gate;
    const QThread *const scanThread;
    std::atomic<std::size_t> next {0};
    std::vector<ManifestEntry> done;
    std::atomic<bool> doneFreed {false};
    std::vector<std::thread> pool;
};

// Decides for every entry whether its file must be fetched: at once with one thread; with more,
// in batches that the pool checks while the walk reads the next, at most `threads` files
// hashed at once. The records to fetch land in
// files in document order, and what the state may keep of each file in the scan's record.
class EntryJudge {
public:
    EntryJudge(int threads, QList<SFile> &files, ScanMemory &memory, Refusals &refusals)
        : threads(threads)
        , files(files)
        , memory(memory)
        , refusals(refusals)
    {
    }

    void Add(ManifestEntry entry)
    {
        entry.number = read++;
        if (threads <= 1) {
            Prepare(entry, memory);
            if (entry.accepted)
                memory.Ready();
            Judge(entry, entry.accepted ? Check(entry, memory) : FileCheck());
            return;
        }
        pending.push_back(std::move(entry));
        if (pending.size() == ScanBatchSize)
            Flush();
    }

    // Once the manifest is read: every entry judged.
    void Finish()
    {
        Flush();
        ConcludeChecking();
    }

private:
    // Concludes the batch being checked and hands the entries read since to the pool.
    void Flush()
    {
        std::vector<ManifestEntry> done = ConcludeChecking();
        if (pending.empty())
            return;
        memory.Ready();
        checking = std::make_unique<CheckBatch>(std::move(pending), std::move(done), memory, gate);
        pending.clear();
        pending.reserve(ScanBatchSize);
        checking->Start(CheckThreads(threads) - 1);
    }

    // The entries judged, for the next batch's helpers to free: the frees of a batch's
    // strings took a fifth of the walk's thread.
    std::vector<ManifestEntry> ConcludeChecking()
    {
        if (!checking)
            return {};
        checking->Complete();
        for (std::size_t i = 0; i < checking->entries.size(); ++i)
            Judge(checking->entries[i], checking->checks[i]);
        std::vector<ManifestEntry> done = std::move(checking->entries);
        checking.reset();
        return done;
    }

    // In document order, as the entries were read.
    void Judge(const ManifestEntry &entry, const FileCheck &check)
    {
        if (!entry.accepted) {
            refusals.Add(entry.record.relativePath);
            return;
        }
        if (memory.findObsolete)
            memory.listed.push_back(entry.listed);
        Conclude(entry, check);
    }

    void Conclude(const ManifestEntry &entry, const FileCheck &check)
    {
        if (check.mustFetch)
            files.append(entry.record);
        if (!memory.record)
            return;
        // A file that differs from its Key is not the updater's: should its download fail, the
        // record would pass the player's own bytes off as the game's, to be deleted once a
        // manifest drops the path. What the updater writes is recorded when it is committed.
        if (check.recordable && !check.mustFetch
            && (!check.read || check.entry.stamp.changed < memory.scanStart))
            memory.Keep(entry.record.relativePath, check);
        if (!check.read && !check.mustFetch)
            ++memory.vouched;
    }

    const int threads;
    QList<SFile> &files;
    ScanMemory &memory;
    Refusals &refusals;
    HashGate gate {threads, QThread::currentThread()};
    qsizetype read = 0;
    std::vector<ManifestEntry> pending; // read, not judged yet, in document order
    std::unique_ptr<CheckBatch> checking; // read before pending, being checked
};

// A state file of a real game is about as large as its manifest: one line per file with the
// digest and five numbers, paths grouped by folder as the manifest groups them. One that is
// much larger is not the record of this game.
void LoadPreviousState(ScanMemory &memory, const QString &baseDirectory, qint64 manifestSize,
                       StateLoad *early)
{
    const qint64 maxBytes = 2 * manifestSize + (64 << 10);
    if (early)
        memory.previous = early->Take(maxBytes);
    else
        memory.previous.Load(ScanState::StatePath(baseDirectory),
                             ScanState::FolderIdentity(baseDirectory), maxBytes);
}

// Fills the record once every entry is judged: it is complete when the manifest was read to
// its end, and only a complete manifest that lists files can tell which are obsolete.
void CloseRecord(ScanMemory &memory, bool wholeManifest)
{
    ScanRecord &record = *memory.record;
    record.complete = wholeManifest;
    // Every record of the previous state again, and nothing else: the same state, with no file
    // it lists obsolete.
    if (memory.following && memory.followed == memory.previous.size()) {
        record.changed = memory.vouched != memory.followed;
        record.state = std::move(memory.previous);
        return;
    }
    memory.RecordFollowed();
    if (wholeManifest && memory.findObsolete && !memory.listed.empty())
        record.obsolete = ObsoleteFiles(memory.previous, record.state, memory.listed);
    record.changed
        = memory.vouched != record.state.size() || memory.previous.size() != record.state.size();
}

QString WithTrailingBackslash(QString directory)
{
    if (!directory.isEmpty() && !directory.endsWith(QLatin1Char('\\')))
        directory.append(QLatin1Char('\\'));
    return directory;
}

} // namespace

FileUpdateRetriever::FileUpdateRetriever(QByteArray manifestPath, QByteArray baseDirectory)
    : FileUpdateRetriever(QFile::decodeName(manifestPath), QFile::decodeName(baseDirectory))
{
}

FileUpdateRetriever::FileUpdateRetriever(const QString &manifestPath, const QString &baseDirectory)
    : FileUpdateRetriever(std::make_unique<QFile>(LocalPath(manifestPath)), baseDirectory)
{
}

FileUpdateRetriever::FileUpdateRetriever(ManifestDocument document, const QString &baseDirectory)
    : FileUpdateRetriever(std::make_unique<QBuffer>(), baseDirectory)
{
    static_cast<QBuffer *>(manifestFile.get())->setData(std::move(document.bytes));
}

FileUpdateRetriever::FileUpdateRetriever(std::unique_ptr<QIODevice> manifest,
                                         const QString &baseDirectory)
    : QObject(nullptr)
    , manifestFile(std::move(manifest))
    , manifestReader(std::make_unique<QXmlStreamReader>(manifestFile.get()))
    , baseDirectory(WithTrailingBackslash(baseDirectory))
{
    const QVariant threads = ReadSetting(QStringLiteral("ScanThreads"), DefaultScanThreads());
    bool ok = false;
    const int count = threads.toInt(&ok);
    SetScanThreads(ok && count > 0 ? count : DefaultScanThreads());
}

// The reader goes before the device it reads.
FileUpdateRetriever::~FileUpdateRetriever() = default;

int FileUpdateRetriever::DefaultScanThreads()
{
    return qBound(1, QThread::idealThreadCount(), MaxScanThreads);
}

void FileUpdateRetriever::SetScanThreads(int count)
{
    scanThreads = qBound(1, count, MaxScanThreads);
}

void FileUpdateRetriever::KeepScanRecord(std::shared_ptr<ScanRecord> record, bool verify,
                                         bool obsolete)
{
    scanRecord = std::move(record);
    verifyAll = verify;
    findObsolete = obsolete;
}

void FileUpdateRetriever::UseStateLoad(std::unique_ptr<StateLoad> load)
{
    stateLoad = std::move(load);
}

void FileUpdateRetriever::HoldResultFor(std::shared_ptr<ScanRelease> held)
{
    release = std::move(held);
}

void FileUpdateRetriever::GetListFilesToUpdate()
{
    const QThread *const scanThread = QThread::currentThread();
    QList<SFile> files;
    Refusals refusals;
    ScanMemory memory;
    memory.baseDirectory = baseDirectory;
    bool wholeManifest = false;
    // Binary: the XML reader decodes the text and its line ends itself. Qt's text mode would
    // drop every CR byte, also those inside UTF-16 characters.
    const bool opened = manifestFile->open(QIODevice::ReadOnly);
    // The state is read on a thread of its own from now on; it is used only once the manifest
    // turns out to be one.
    if (opened && scanRecord) {
        const qint64 manifestSize = manifestFile->size();
        StateLoad *const early = stateLoad.get();
        const QString folder = baseDirectory;
        const auto load = [&memory, folder, manifestSize, early] {
            LoadPreviousState(memory, folder, manifestSize, early);
        };
        if (!StartThread(memory.loading, load))
            load();
    }
    // A manifest held in memory and written in the plain form is read without the XML
    // reader, which takes most of the scan's time.
    std::optional<PlainManifest> plain;
    if (auto *buffer = qobject_cast<QBuffer *>(manifestFile.get()); opened && buffer) {
        plain.emplace(buffer->data());
        if (!plain->Check())
            plain.reset();
    }
    if (opened && (plain || EnterRoot(*manifestReader))) {
        if (scanRecord) {
            memory.record = scanRecord.get();
            memory.findObsolete = findObsolete;
            memory.trusted = verifyAll ? nullptr : &memory.previous;
        }
        EntryJudge judge(scanThreads, files, memory, refusals);
        if (plain) {
            PlainManifest::RawFile file;
            while (!StopRequested(scanThread) && plain->NextRawFile(&file)) {
                ManifestEntry entry;
                entry.raw = file;
                judge.Add(std::move(entry));
            }
        } else {
            ManifestWalk walk(*manifestReader);
            SFile record;
            while (!StopRequested(scanThread) && walk.NextFile(&record)) {
                ManifestEntry entry;
                entry.record = std::move(record);
                judge.Add(std::move(entry));
            }
        }
        if (!StopRequested(scanThread))
            judge.Finish();
        wholeManifest = plain || !manifestReader->hasError();
    }
    // Nothing reads the manifest after the scan; closing it lets the sequence delete it.
    manifestFile->close();
    // A scan cut short has no list to report: the sequence that asked for it is gone.
    if (StopRequested(scanThread))
        return;

    memory.Ready();
    if (release && !release->Wait(scanThread))
        return;
    if (memory.record)
        CloseRecord(memory, wholeManifest);
    if (refusals.count > 0)
        emit refused(refusals.paths, refusals.count);
    emit finished(files);
}

bool IsManifestDocument(const QByteArray &document)
{
    // Through a device the reader decodes the few kilobytes that it reads; given the bytes
    // themselves it decodes the whole document first (90 ms and 37 MiB for 200,000 entries).
    QBuffer device;
    device.setData(document);
    device.open(QIODevice::ReadOnly);
    QXmlStreamReader reader(&device);
    return EnterRoot(reader);
}
