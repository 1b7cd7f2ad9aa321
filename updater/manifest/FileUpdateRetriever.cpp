#include "FileUpdateRetriever.h"

#include "FileExists.h"
#include "SafePath.h"
#include "Sha1Digest.h"
#include "app/LocalPath.h"
#include "app/Settings.h"

#include <QFile>
#include <QThread>
#include <QXmlStreamReader>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace {

// One File element of the manifest, as the walk meets it.
struct ManifestEntry {
    SFile record;
    QString localPath;
};

// Skips white-space character data: only markup and real text count as tokens.
void Advance(QXmlStreamReader &reader)
{
    reader.readNext();
    while (!reader.atEnd() && reader.isCharacters() && reader.isWhitespace())
        reader.readNext();
}

bool MustFetch(const ManifestEntry &entry)
{
    // The digest comes first: for a missing file it costs one failed open.
    const QString digest = QString::fromLatin1(FileDigestText(entry.localPath));
    if (!FileExists(entry.localPath))
        return true;
    return entry.record.key.compare(digest, Qt::CaseInsensitive) != 0;
}

// File elements read ahead of the hashing threads. The bound keeps a hostile manifest of
// millions of entries from holding them all in memory; a real game's list fits in one batch.
constexpr std::size_t ScanBatchSize = 32768;

// True once the thread running the scan is asked to stop (the window is closing): hashing
// a large game takes seconds, and nobody waits for the result any more.
bool StopRequested(const QThread *scanThread)
{
    return scanThread->isInterruptionRequested();
}

// Judges the entries on `threads` threads at once and appends the records to fetch to files,
// in document order: every decision lands in its entry's own slot. Stops early, with a partial
// result, when the scan is asked to stop.
void JudgeInParallel(const std::vector<ManifestEntry> &pending, int threads, QList<SFile> &files)
{
    const QThread *const scanThread = QThread::currentThread();
    std::vector<char> fetch(pending.size(), 0);
    std::atomic<std::size_t> next {0};
    const auto work = [&] {
        for (std::size_t i = next++; i < pending.size() && !StopRequested(scanThread); i = next++)
            fetch[i] = MustFetch(pending[i]) ? 1 : 0;
    };
    const std::size_t helpers = std::min<std::size_t>(std::size_t(threads), pending.size()) - 1;
    std::vector<std::thread> pool;
    pool.reserve(helpers);
    for (std::size_t i = 0; i < helpers; ++i)
        pool.emplace_back(work);
    work();
    for (std::thread &thread : pool)
        thread.join();
    for (std::size_t i = 0; i < pending.size(); ++i) {
        if (fetch[i])
            files.append(pending[i].record);
    }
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
    : QObject(nullptr)
    , manifestReader(nullptr)
    , manifestFile(new QFile(LocalPath(manifestPath)))
    , baseDirectory(WithTrailingBackslash(baseDirectory))
{
    manifestReader = new QXmlStreamReader(manifestFile);
    const QVariant threads = ReadSetting(QStringLiteral("ScanThreads"), DefaultScanThreads());
    bool ok = false;
    const int count = threads.toInt(&ok);
    SetScanThreads(ok && count > 0 ? count : DefaultScanThreads());
}

FileUpdateRetriever::~FileUpdateRetriever()
{
    delete manifestReader;
    delete manifestFile;
}

int FileUpdateRetriever::DefaultScanThreads()
{
    return qBound(1, QThread::idealThreadCount(), MaxScanThreads);
}

void FileUpdateRetriever::SetScanThreads(int count)
{
    scanThreads = qBound(1, count, MaxScanThreads);
}

void FileUpdateRetriever::GetListFilesToUpdate()
{
    QList<SFile> files;
    QStringList refusedPaths;
    std::vector<ManifestEntry> pending; // File elements still to judge, in document order
    const bool sequential = scanThreads <= 1;
    const QThread *const scanThread = QThread::currentThread();

    if (manifestFile->open(QIODevice::ReadOnly | QIODevice::Text)) {
        QXmlStreamReader &reader = *manifestReader;
        Advance(reader);
        const QXmlStreamReader::TokenType first = reader.tokenType();
        Advance(reader);
        if (first == QXmlStreamReader::StartDocument && reader.isStartElement()
            && reader.name() == QLatin1String("Root")) {
            Advance(reader);
            QString prefix;
            while (!reader.atEnd() && !StopRequested(scanThread)) {
                if (reader.isStartElement()) {
                    const QXmlStreamAttributes attributes = reader.attributes();
                    if (reader.name() == QLatin1String("Directory")) {
                        if (attributes.hasAttribute(QStringLiteral("Name")))
                            prefix = attributes.value(QStringLiteral("Name")).toString();
                    } else if (reader.name() == QLatin1String("File")) {
                        ManifestEntry entry;
                        entry.record.relativePath = prefix;
                        if (attributes.hasAttribute(QStringLiteral("Name")))
                            entry.record.relativePath
                                += attributes.value(QStringLiteral("Name")).toString();
                        entry.record.key = attributes.value(QStringLiteral("Key")).toString();
                        if (attributes.hasAttribute(QStringLiteral("Size"))) {
                            bool ok = false;
                            const int size
                                = attributes.value(QStringLiteral("Size")).toInt(&ok, 10);
                            entry.record.size = ok ? size : 0;
                        }
                        if (!IsSafeRelativePath(entry.record.relativePath)) {
                            refusedPaths.append(entry.record.relativePath);
                        } else {
                            entry.localPath = LocalPath(baseDirectory + entry.record.relativePath);
                            if (sequential) {
                                if (MustFetch(entry))
                                    files.append(entry.record);
                            } else {
                                pending.push_back(std::move(entry));
                                if (pending.size() == ScanBatchSize) {
                                    JudgeInParallel(pending, scanThreads, files);
                                    pending.clear();
                                }
                            }
                        }
                    }
                }
                Advance(reader);
            }
        }
        // Nothing reads the manifest after the scan; closing it lets the sequence delete it.
        manifestFile->close();
    }

    if (!pending.empty() && !StopRequested(scanThread))
        JudgeInParallel(pending, scanThreads, files);
    // A scan cut short has no list to report: the sequence that asked for it is gone.
    if (StopRequested(scanThread))
        return;

    if (!refusedPaths.isEmpty())
        emit refused(refusedPaths);
    emit finished(files);
}
