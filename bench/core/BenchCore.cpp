// Speed of the verification core against its peers, measured in the same run on the same
// files (page cache warm):
//   FileDigestText on 1 GiB               vs  openssl dgst -sha1   goal >= 1.1x
//   FileDigestText, portable compression   vs  sha1sum              goal >= 1.0x
//   scan of 64 files of 32 MiB, 4 threads  vs  the same with 1      goal >= 3x on >= 4 cores
// Usage: zey_bench_core DATA_FOLDER   (about 3 GiB are written there)

#include "manifest/FileUpdateRetriever.h"
#include "manifest/Sha1Digest.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

// Best repeats each measurement this often, so one slow outlier cannot decide a figure.
constexpr int Runs = 3;

// Best of Runs, in seconds.
double Best(const std::function<void()> &work)
{
    // Starts above any real duration, so the first run replaces it: runs of 0.52, 0.50 and 0.61 s
    // give 0.50.
    double best = 1e300;
    for (int i = 0; i < Runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        best = std::min(best, double(timer.nsecsElapsed()) / 1e9);
    }
    return best;
}

// Fills the file from a xorshift generator, so a seed gives the same bytes in each run of the
// benchmark. Returns false when the file cannot be opened or a write falls short.
bool WriteData(const QString &path, qint64 size, quint64 seed)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    // Xorshift never leaves a state of zero and would then write only zeros; the + 1 gives even
    // seed 0 a nonzero start.
    quint64 state = seed * 0x9E3779B97F4A7C15ull + 1;
    for (qint64 written = 0; written < size; written += chunk.size()) {
        auto *words = reinterpret_cast<quint64 *>(chunk.data());
        for (int i = 0; i < chunk.size() / 8; ++i) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            words[i] = state;
        }
        // Cuts the last chunk to what is left: a size of 1.5 MiB writes 1 MiB, then 512 KiB.
        const qint64 part = std::min<qint64>(chunk.size(), size - written);
        if (file.write(chunk.constData(), part) != part)
            return false;
    }
    return true;
}

// Reads the file once and drops the bytes, so that the first timed run finds it in the page cache
// and does not pay for the disk.
void Warm(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    QByteArray buffer(Sha1Digest::ReadChunkSize, Qt::Uninitialized);
    while (file.read(buffer.data(), buffer.size()) > 0) { }
}

// Waits without a time limit, as hashing 1 GiB may outlast QProcess's default wait. The tool's
// output goes to the null device; process start-up counts in the caller's time.
bool RunTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitCode() == 0;
}

// Builds a new retriever for each run, so no run profits from the state of the one before. The
// lambda is called directly on emission and overwrites the count, so reported ends up with that of
// the last run.
double Scan(const QString &manifest, const QString &game, int threads, int *reported)
{
    return Best([&] {
        FileUpdateRetriever retriever(manifest, game);
        retriever.SetScanThreads(threads);
        QObject::connect(&retriever, &FileUpdateRetriever::finished,
                         [reported](const QList<SFile> &files) { *reported = int(files.size()); });
        retriever.GetListFilesToUpdate();
    });
}

void Line(const char *what, double ours, const char *peerName, double peer, double goal,
          double bytes)
{
    // Both arguments are times, so peer over ours is our speed relative to the peer's: 0.50 s
    // against 0.60 s gives 1.20x, which meets a goal of 1.1. A missed goal is only printed and
    // leaves the exit code alone.
    const double ratio = peer / ours;
    std::printf("%-44s %6.2f GB/s | %-24s %6.2f GB/s | ratio %5.2fx (goal >= %.1fx) %s\n", what,
                bytes / ours / 1e9, peerName, bytes / peer / 1e9, ratio, goal,
                ratio >= goal ? "met" : "NOT MET");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DATA_FOLDER\n", argv[0]);
        return 2;
    }
    const QDir data(QString::fromLocal8Bit(argv[1]));
    const qint64 big = qint64(1) << 30;
    const QString bigFile = data.filePath(QStringLiteral("one-gib.bin"));
    if (!WriteData(bigFile, big, 1)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(bigFile));
        return 1;
    }
    Warm(bigFile);
    std::printf("cores: %d, SHA extensions: %s\n", QThread::idealThreadCount(),
                Sha1HardwareAvailable() ? "yes" : "no");

    // Remembered before the portable engine is forced below, both to label the first line and to
    // restore the choice for the scan.
    const Sha1Engine automatic = Sha1ActiveEngine();
    QByteArray digest;
    const double ours = Best([&] { digest = FileDigestText(bigFile); });
    const double openssl = Best([&] {
        RunTool(QStringLiteral("openssl"),
                {QStringLiteral("dgst"), QStringLiteral("-sha1"), bigFile});
    });
    Line(automatic == Sha1Engine::Hardware ? "FileDigestText 1 GiB (SHA extensions)"
                                           : "FileDigestText 1 GiB (portable)",
         ours, "openssl dgst -sha1", openssl, 1.1, double(big));

    // FileDigestText takes no engine argument, so the engine has to be switched before the timed
    // calls.
    Sha1SelectEngine(Sha1Engine::Portable);
    QByteArray portableDigest;
    const double portable = Best([&] { portableDigest = FileDigestText(bigFile); });
    const double sha1sum = Best([&] { RunTool(QStringLiteral("sha1sum"), {bigFile}); });
    Line("FileDigestText 1 GiB (portable compression)", portable, "sha1sum", sha1sum, 1.0,
         double(big));
    // Back to the automatic engine before the game files are hashed and scanned; otherwise the
    // scan figures would be those of the portable compression.
    Sha1SelectEngine(automatic);
    // A fast figure is worthless if the digest is wrong, so both engines must agree on the same
    // file.
    if (portableDigest != digest) {
        std::fprintf(stderr, "the two compressions disagree\n");
        return 1;
    }
    // Frees 1 GiB before the 2 GiB of game files are written.
    QFile::remove(bigFile);

    // 64 files of 32 MiB, all up to date: the scan reads and hashes 2 GiB and reports nothing.
    const QString game = data.filePath(QStringLiteral("game"));
    data.mkpath(QStringLiteral("game"));
    QByteArray manifest = "<?xml version=\"1.0\"?>\n<Root>\n";
    const qint64 fileSize = qint64(32) << 20;
    for (int i = 0; i < 64; ++i) {
        const QString name = QStringLiteral("part%1.dat").arg(i);
        const QString path = game + QLatin1Char('/') + name;
        // Seeds 2 to 65 differ from each other and from the big file's seed 1, so no two files
        // start from the same state.
        if (!WriteData(path, fileSize, quint64(i) + 2))
            return 1;
        manifest += "<File Name=\"" + name.toUtf8() + "\" Key=\"" + FileDigestText(path)
            + "\" Size=\"" + QByteArray::number(fileSize) + "\"/>\n";
    }
    manifest += "</Root>\n";
    const QString manifestPath = data.filePath(QStringLiteral("updatefile.xml"));
    QFile manifestFile(manifestPath);
    if (!manifestFile.open(QIODevice::WriteOnly) || manifestFile.write(manifest) != manifest.size())
        return 1;
    // Closing flushes QFile's buffer; the scan opens the manifest by its path and could otherwise
    // read a cut document.
    manifestFile.close();

    // Stays -1 if finished is never emitted, which the check for 0 below then tells apart from a
    // scan that found nothing to fetch.
    int reported = -1;
    const double four = Scan(manifestPath, game, 4, &reported);
    // Copied now because the scan with one thread writes to the same variable.
    const int reportedFour = reported;
    const double one = Scan(manifestPath, game, 1, &reported);
    // With fewer than four cores a threefold gain is out of reach, so the goal drops to not being
    // slower than one thread.
    Line("scan 64 x 32 MiB, 4 threads", four, "the same, 1 thread", one,
         QThread::idealThreadCount() >= 4 ? 3.0 : 1.0, double(64 * fileSize));
    if (reported != 0 || reportedFour != 0) {
        std::fprintf(stderr, "the scan reported %d and %d files, expected none\n", reportedFour,
                     reported);
        return 1;
    }
    return 0;
}
