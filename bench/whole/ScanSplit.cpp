// Where the time of an up-to-date check goes: unpacking updatefile.comp, parsing updatefile.xml,
// one stat call per listed file (what a check that trusts size and times still pays), hashing
// the game files, and the whole scan worker with one thread and with its pool.
//
//   zey.bench.scan UPDATEFILE.COMP GAME-DIRECTORY [RUNS [WHOLE-SECONDS]]
//
// Prints one line per piece with the median over RUNS (3) in milliseconds. Given the whole
// run's time to game start, it also prints what is left for start-up, the manifest transfer
// and the game start. The page cache is expected warm: the benchmark has just checked the same
// files.
#include "app/LocalPath.h"
#include "manifest/FileExists.h"
#include "manifest/FileUpdateRetriever.h"
#include "manifest/Sha1Digest.h"
#include "update/DecompressFile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <QXmlStreamReader>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

// One listed file with its path already converted, so the stat and hash pieces do not pay for that
// conversion again.
struct Entry {
    QString localPath;
    QString key;
};

// Times each run on its own and takes the middle: 12, 10 and 30 ms give 12, while 10, 12, 14 and
// 30 ms give 13. Needs at least one run, since an empty list has no middle; main raises smaller
// values to 1.
double MedianMilliseconds(int runs, const std::function<void()> &piece)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        piece();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    const std::size_t middle = times.size() / 2;
    return times.size() % 2 ? times[middle] : (times[middle - 1] + times[middle]) / 2;
}

// The manifest walk the scan worker does, without judging the files.
std::vector<Entry> ParseManifest(const QString &xmlPath, const QString &base)
{
    // Stays empty when the file cannot be opened. On malformed XML the reader reports its end, and
    // the entries gathered so far are returned.
    std::vector<Entry> entries;
    QFile file(xmlPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return entries;
    QXmlStreamReader reader(&file);
    QString prefix;
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement())
            continue;
        const QXmlStreamAttributes attributes = reader.attributes();
        if (reader.name() == QLatin1String("Directory")) {
            // Replaces the prefix instead of extending it, and closing tags do not reset it: a
            // name applies to the File elements that follow until another Directory brings its
            // own. A Directory without a Name keeps the previous prefix.
            if (attributes.hasAttribute(QStringLiteral("Name")))
                prefix = attributes.value(QStringLiteral("Name")).toString();
        } else if (reader.name() == QLatin1String("File")) {
            // Joined without a separator, so the prefix must bring its own: "data\" and "b.dat"
            // give "data\b.dat".
            const QString relative = prefix + attributes.value(QStringLiteral("Name")).toString();
            entries.push_back(
                {LocalPath(base + relative), attributes.value(QStringLiteral("Key")).toString()});
        }
    }
    return entries;
}

// Runs one complete scan and returns how many files it would fetch, or -1 if finished was not
// emitted by the time the call returns.
int ScanWithThreads(const QString &xmlPath, const QString &base, int threads)
{
    FileUpdateRetriever retriever(xmlPath, base);
    retriever.SetScanThreads(threads);
    int toFetch = -1;
    QObject::connect(&retriever, &FileUpdateRetriever::finished,
                     [&toFetch](const QList<SFile> &files) { toFetch = int(files.size()); });
    retriever.GetListFilesToUpdate();
    return toFetch;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        out << "usage: zey.bench.scan UPDATEFILE.COMP GAME-DIRECTORY [RUNS]\n";
        return 2;
    }
    const QString compPath = args.at(1);
    // Prefixes and names are appended directly to this, so it has to end in a separator.
    const QString base = args.at(2) + QLatin1Char('\\');
    // Text that is not a number converts to 0 and so becomes one run, which keeps the median
    // defined.
    const int runs = args.size() > 3 ? qMax(1, args.at(3).toInt()) : 3;
    // Seconds to milliseconds, the unit of the other figures; 0 leaves out the last two lines of
    // the report.
    const double wholeMs = args.size() > 4 ? args.at(4).toDouble() * 1000 : 0;
    // Placed beside the packed manifest. An updatefile.xml already in that folder is overwritten
    // by the unpacking and removed at the end.
    const QString xmlPath = QFileInfo(compPath).absolutePath() + QStringLiteral("/updatefile.xml");

    bool unpacked = true;
    const double unpack = MedianMilliseconds(runs, [&] {
        // Opened anew in each run: the output is truncated every time, and its destructor flushes
        // and closes it before the parsing reads it by path.
        QFile input(compPath);
        QFile output(xmlPath);
        if (!input.open(QIODevice::ReadOnly) || !output.open(QIODevice::WriteOnly))
            unpacked = false;
        // DecompressFile stands first so that it runs in every repetition; the && keeps an earlier
        // failure from being hidden by a later success.
        unpacked = DecompressFile(&input, &output) && unpacked;
    });
    if (!unpacked) {
        out << "unpacking " << compPath << " failed\n";
        return 1;
    }

    std::vector<Entry> entries;
    // Each run replaces the list; the stat and hash pieces below work on that of the last one.
    const double parse = MedianMilliseconds(runs, [&] { entries = ParseManifest(xmlPath, base); });

    int missing = 0;
    const double stats = MedianMilliseconds(runs, [&] {
        // Reset per run, so the report shows the count of one pass and not the sum over all of
        // them.
        missing = 0;
        struct stat info;
        for (const Entry &entry : entries) {
            if (::stat(QFile::encodeName(entry.localPath).constData(), &info) != 0)
                ++missing;
        }
    });

    int mismatches = 0;
    const double hash = MedianMilliseconds(runs, [&] {
        mismatches = 0;
        for (const Entry &entry : entries) {
            // The digest text is compared without regard to case, as the manifest may spell its
            // keys in either. A file that FileExists denies counts as differing whatever its
            // digest.
            const QByteArray digest = FileDigestText(entry.localPath);
            if (!FileExists(entry.localPath)
                || entry.key.compare(QLatin1String(digest), Qt::CaseInsensitive) != 0)
                ++mismatches;
        }
    });

    // The counts come from the last run of each variant; different values for one thread and the
    // pool would mean that the thread count changes the verdict.
    int fetchOne = -1;
    int fetchPool = -1;
    const int pool = FileUpdateRetriever::DefaultScanThreads();
    const double scanOne
        = MedianMilliseconds(runs, [&] { fetchOne = ScanWithThreads(xmlPath, base, 1); });
    const double scanPool
        = MedianMilliseconds(runs, [&] { fetchPool = ScanWithThreads(xmlPath, base, pool); });

    out << QStringLiteral("  entries %1, manifest %2 bytes packed, %3 bytes unpacked\n")
               .arg(entries.size())
               .arg(QFileInfo(compPath).size())
               .arg(QFileInfo(xmlPath).size());
    out << QStringLiteral("  unpacking (DecompressFile)             %1 ms\n")
               .arg(unpack, 0, 'f', 1);
    out << QStringLiteral("  parsing (XML walk, paths)              %1 ms\n").arg(parse, 0, 'f', 1);
    out << QStringLiteral("  stat calls, one per entry              %1 ms, %2 missing\n")
               .arg(stats, 0, 'f', 1)
               .arg(missing);
    out << QStringLiteral("  hashing, one thread (digest + exists)  %1 ms, %2 differ\n")
               .arg(hash, 0, 'f', 1)
               .arg(mismatches);
    out << QStringLiteral("  scan worker, 1 thread                  %1 ms, %2 to fetch\n")
               .arg(scanOne, 0, 'f', 1)
               .arg(fetchOne);
    out << QStringLiteral("  scan worker, pool of %1                 %2 ms, %3 to fetch\n")
               .arg(pool)
               .arg(scanPool, 0, 'f', 1)
               .arg(fetchPool);
    if (wholeMs > 0) {
        out << QStringLiteral("  whole run to game start                %1 ms\n")
                   .arg(wholeMs, 0, 'f', 1);
        // Only the unpacking and the pool scan are subtracted. The scan reads the manifest and
        // hashes files itself, so taking off those pieces too would count them twice: 2000 ms
        // whole, 50 unpacking and 450 scanning leave 1500.
        out << QStringLiteral("  rest: start-up, manifest, game start   %1 ms\n")
                   .arg(wholeMs - unpack - scanPool, 0, 'f', 1);
    }
    // Last, because the report above still reads the size of the unpacked file.
    QFile::remove(xmlPath);
    return 0;
}
