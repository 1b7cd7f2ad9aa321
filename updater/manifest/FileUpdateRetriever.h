#pragma once

#include "manifest/SFile.h"
#include "manifest/ScanRecord.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class ScanRelease;
class StateLoad;

QT_BEGIN_NAMESPACE
class QIODevice;
class QXmlStreamReader;
QT_END_NAMESPACE

// The unpacked manifest held in memory: a scan of it reads exactly these bytes, whatever
// happens meanwhile to the file they were written to.
struct ManifestDocument {
    QByteArray bytes;
};

// True when the document is a manifest at all: an optional XML declaration, then the start tag
// of Root. Anything else (an error page, another document, nothing) lists no file, and the scan
// would take it for a game that is up to date.
bool IsManifestDocument(const QByteArray &document);

// Reads the manifest on its own thread and reports every file of the game directory that is
// missing or whose SHA-1 differs from the manifest's Key, in document order, in one finished.
// A scan whose thread is asked to stop (QThread::requestInterruption) ends at the next file
// without any notice.
class FileUpdateRetriever : public QObject {
    Q_OBJECT

public:
    // The manifest's path and the game directory (empty, or a prefix that gets a trailing
    // backslash). The 8-bit form takes the platform's file-name encoding (QFile::encodeName);
    // the QString form keeps every character on every platform. The manifest is opened by the
    // scan, not here. Reads the setting ScanThreads.
    FileUpdateRetriever(QByteArray manifestPath, QByteArray baseDirectory);
    FileUpdateRetriever(const QString &manifestPath, const QString &baseDirectory);
    FileUpdateRetriever(ManifestDocument document, const QString &baseDirectory);
    ~FileUpdateRetriever() override;

    // Files hashed at once, 1 to MaxScanThreads; 1 is the plain sequential scan. With more, a
    // few more threads may take the stamps of the files that need no hashing. Set before the
    // scan starts.
    void SetScanThreads(int count);
    int ScanThreads() const { return scanThreads; }
    static constexpr int MaxScanThreads = 4;
    // The setting's default: the number of cores, at most MaxScanThreads.
    static int DefaultScanThreads();

    // The scan also keeps what it learns of the game folder in `record`, filled before
    // finished. It reads the state that earlier runs left in the game folder and takes a file
    // it vouches for as up to date without reading it, unless verifyAll; with findObsolete it
    // lists the recorded files that the manifest no longer has. Without a record the scan
    // reads every file and leaves nothing. Set before the scan starts.
    void KeepScanRecord(std::shared_ptr<ScanRecord> record, bool verifyAll, bool findObsolete);
    // The state as a read started earlier finds it, in place of a read of the scan's own.
    void UseStateLoad(std::unique_ptr<StateLoad> load);
    // The scan's notices wait for the release: none comes unless it is given as wanted.
    void HoldResultFor(std::shared_ptr<ScanRelease> release);

    // A hostile manifest may refuse millions of entries; only so many are kept to be named.
    static constexpr qsizetype RefusedPathsListed = 20;

signals:
    void finished(QList<SFile>);
    // Manifest entries left out because their path would leave the game directory or lies
    // below one of the updater's own names (relative paths as written): the first
    // RefusedPathsListed of them, and how many there were in all. Emitted once, just before
    // finished, when there is at least one.
    void refused(QStringList paths, qsizetype count);

public slots:
    void GetListFilesToUpdate();

private:
    FileUpdateRetriever(std::unique_ptr<QIODevice> manifest, const QString &baseDirectory);

    std::unique_ptr<QIODevice> manifestFile;
    std::unique_ptr<QXmlStreamReader> manifestReader;
    QString baseDirectory;
    int scanThreads = 1;
    std::shared_ptr<ScanRecord> scanRecord;
    std::unique_ptr<StateLoad> stateLoad;
    std::shared_ptr<ScanRelease> release;
    bool verifyAll = false;
    bool findObsolete = false;
};
