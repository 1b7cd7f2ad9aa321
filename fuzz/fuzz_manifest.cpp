// Feeds arbitrary bytes to the manifest scan as updatefile.xml of a small game directory.
// Whatever the bytes, the scan must emit finished exactly once, list only paths that stay
// below the game directory, report every path it left out as unsafe, and write nothing. A path
// is judged against the game directory it is read for: a leading separator stays inside a set
// one.
#include "manifest/FileUpdateRetriever.h"
#include "manifest/SafePath.h"
#include "manifest/ScanRecord.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

QTemporaryDir *gameDirectory = nullptr;
QStringList expectedEntries;

void Fail(const char *why)
{
    std::fprintf(stderr, "fuzz_manifest: %s\n", why);
    std::abort();
}

void WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        Fail("cannot prepare the game directory");
}

QStringList Entries()
{
    QStringList entries;
    QDir dir(gameDirectory->path());
    for (const QString &name :
         dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        entries << name;
    entries.sort();
    return entries;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    static QTemporaryDir dir;
    if (!dir.isValid())
        Fail("no temporary directory");
    gameDirectory = &dir;
    // A few real files, so that digests are computed and compared for names the inputs hit.
    QDir(dir.path()).mkpath(QStringLiteral("data"));
    WriteFile(dir.filePath(QStringLiteral("a.dat")), QByteArray("abc"));
    WriteFile(dir.filePath(QStringLiteral("data/b.dat")), QByteArray());
    WriteFile(dir.filePath(QStringLiteral("updatefile.xml")), QByteArray());
    expectedEntries = Entries();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString manifestPath = gameDirectory->filePath(QStringLiteral("updatefile.xml"));
    WriteFile(manifestPath, QByteArray(reinterpret_cast<const char *>(data), int(size)));

    // What the scan leaves for the rest of the run decides which files are removed as obsolete.
    const auto fromFile = std::make_shared<ScanRecord>();
    const auto fromMemoryRecord = std::make_shared<ScanRecord>();
    int finishedCount = 0;
    QList<SFile> files;
    QStringList refused;
    {
        FileUpdateRetriever retriever(manifestPath, gameDirectory->path());
        retriever.SetScanThreads(1 + int(size % FileUpdateRetriever::MaxScanThreads));
        retriever.KeepScanRecord(fromFile, false, true);
        QObject::connect(&retriever, &FileUpdateRetriever::finished, [&](const QList<SFile> &list) {
            ++finishedCount;
            files = list;
        });
        QObject::connect(&retriever, &FileUpdateRetriever::refused,
                         [&](const QStringList &paths) { refused += paths; });
        retriever.GetListFilesToUpdate();
    }

    if (finishedCount != 1)
        Fail("finished was not emitted exactly once");
    const QString base = gameDirectory->path();
    for (const SFile &file : files) {
        if (!IsSafeRelativePath(file.relativePath, base))
            Fail("an unsafe path reached the list of files to fetch");
    }
    for (const QString &path : refused) {
        if (IsSafeRelativePath(path, base))
            Fail("a safe path was refused");
    }
    if (Entries() != expectedEntries)
        Fail("the scan changed the game directory");

    // The same bytes held in memory, as the sequence hands them over, go through the reader of
    // the plain form when they are in it: exactly the same records and refusals.
    QList<SFile> fromMemory;
    QStringList refusedFromMemory;
    {
        FileUpdateRetriever retriever(
            ManifestDocument {QByteArray(reinterpret_cast<const char *>(data), int(size))},
            gameDirectory->path());
        retriever.SetScanThreads(1);
        retriever.KeepScanRecord(fromMemoryRecord, false, true);
        QObject::connect(&retriever, &FileUpdateRetriever::finished,
                         [&](const QList<SFile> &list) { fromMemory = list; });
        QObject::connect(&retriever, &FileUpdateRetriever::refused,
                         [&](const QStringList &paths) { refusedFromMemory += paths; });
        retriever.GetListFilesToUpdate();
    }
    if (fromMemory.size() != files.size() || refusedFromMemory != refused)
        Fail("the manifest read from memory lists other files than read from its file");
    const auto obsoletePaths = [](const ScanRecord &record) {
        QStringList paths;
        for (const ObsoleteEntry &entry : record.obsolete)
            paths << entry.relativePath;
        return paths;
    };
    if (fromFile->complete != fromMemoryRecord->complete
        || fromFile->state.Paths() != fromMemoryRecord->state.Paths()
        || obsoletePaths(*fromFile) != obsoletePaths(*fromMemoryRecord))
        Fail("the manifest read from memory leaves another record of the scan than its file");
    for (qsizetype i = 0; i < files.size(); ++i) {
        const SFile &a = files[i];
        const SFile &b = fromMemory[i];
        if (a.relativePath != b.relativePath || a.key != b.key || a.size != b.size
            || a.byteSize != b.byteSize)
            Fail("the manifest read from memory gives another record than read from its file");
    }
    return 0;
}
