// Speed of the block-map search of an old copy (page cache warm, one core), against
// sha1sum reading the same file in the same run:
//   changed:   the new version has 1% of its blocks rewritten and 4 KiB inserted in the middle
//   unchanged: the old copy is the new version
//   unrelated: nothing of the old copy is in the new version
// Goal: at least 1 GB/s for the changed and unchanged cases. Also prints what writing the map
// costs while a file is copied (the publisher's side), and the bytes a block update would
// still fetch.
// Usage: zey_bench_blockmap DATA_FOLDER [SIZE_MIB]   (about 3 x SIZE_MIB are written there)

#include "blockmap/BlockMap.h"
#include "blockmap/BlockMapBuilder.h"
#include "blockmap/BlockMatcher.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

#include <cstdio>
#include <ctime>
#include <functional>

namespace {

constexpr qint64 Chunk = 1 << 20;
constexpr qint64 Inserted = 4096;

QByteArray Noise(qint64 size, QRandomGenerator &random)
{
    QByteArray bytes(size, Qt::Uninitialized);
    random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

// Writes `size` bytes of noise, or with `from` set, a copy of it with one block in a hundred
// rewritten and Inserted bytes in the middle. Every byte also goes through `sink`.
bool WriteFile(const QString &path, qint64 size, quint32 seed, QFile *from,
               const std::function<void(const char *, qint64)> &sink, qint64 *changed)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QRandomGenerator random(seed);
    const qint64 block = BlockMap::BlockSizeFor(quint64(size));
    *changed = 0;
    for (qint64 done = 0; done < size; done += Chunk) {
        QByteArray chunk = from ? from->read(Chunk) : Noise(Chunk, random);
        if (chunk.size() != Chunk)
            return false;
        if (from) {
            for (qint64 at = 0; at < Chunk; at += block) {
                if (random.bounded(100) == 0) {
                    chunk.replace(at, block, Noise(block, random));
                    *changed += block;
                }
            }
            if (done == size / 2) {
                chunk.insert(Chunk / 3, Noise(Inserted, random));
                *changed += Inserted;
            }
        }
        sink(chunk.constData(), chunk.size());
        if (file.write(chunk) != chunk.size())
            return false;
    }
    return true;
}

BlockMap MapOfFile(const QString &path, qint64 size, quint32 seed, QFile *from, qint64 *changed,
                   double *seconds)
{
    BlockMapBuilder builder(BlockMap::BlockSizeFor(quint64(size)));
    QElapsedTimer timer;
    timer.start();
    qint64 hashed = 0;
    const bool written = WriteFile(
        path, size, seed, from,
        [&](const char *data, qint64 length) {
            builder.AddBytes(data, length);
            hashed += length;
        },
        changed);
    *seconds = double(timer.nsecsElapsed()) / 1e9;
    if (!written)
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return builder.Finish(QByteArray(20, '\0'));
}

void ReadThrough(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    QByteArray buffer(Chunk * 4, Qt::Uninitialized);
    while (file.read(buffer.data(), buffer.size()) > 0) { }
}

struct ScanResult {
    double seconds = 0;
    double cpuSeconds = 0; // of the scanning thread: what a shared machine's load leaves out
    quint64 missing = 0;
};

double ThreadCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

ScanResult Scan(const QString &oldPath, const BlockMap &map)
{
    QFile old(oldPath);
    old.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    ScanResult result;
    double best = 1e300;
    double bestCpu = 1e300;
    for (int run = 0; run < 3; ++run) {
        old.seek(0);
        BlockMatcher matcher(map);
        QElapsedTimer timer;
        timer.start();
        const double cpuStart = ThreadCpuSeconds();
        matcher.Scan(old, [](quint32, const char *, quint32) { return true; });
        bestCpu = qMin(bestCpu, ThreadCpuSeconds() - cpuStart);
        best = qMin(best, double(timer.nsecsElapsed()) / 1e9);
        result.missing = 0;
        for (const ByteRange &range : matcher.MissingRanges())
            result.missing += range.length;
    }
    result.seconds = best;
    result.cpuSeconds = bestCpu;
    return result;
}

double Sha1sumSeconds(const QString &path)
{
    double best = 1e300;
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer timer;
        timer.start();
        QProcess::execute(
            QStringLiteral("sh"),
            {QStringLiteral("-c"), QStringLiteral("sha1sum '%1' >/dev/null").arg(path)});
        best = qMin(best, double(timer.nsecsElapsed()) / 1e9);
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: zey_bench_blockmap DATA_FOLDER [SIZE_MIB]\n");
        return 2;
    }
    const QString folder = args.at(1);
    const qint64 size = (args.size() > 2 ? args.at(2).toLongLong() : 1024) * Chunk;
    const QString oldPath = folder + QStringLiteral("/old");
    const QString newPath = folder + QStringLiteral("/new");
    const QString otherPath = folder + QStringLiteral("/other");

    qint64 changed = 0;
    double writeSeconds = 0;
    const BlockMap oldMap = MapOfFile(oldPath, size, 1, nullptr, &changed, &writeSeconds);
    QFile old(oldPath);
    old.open(QIODevice::ReadOnly);
    const BlockMap newMap = MapOfFile(newPath, size, 2, &old, &changed, &writeSeconds);
    double ignored = 0;
    qint64 none = 0;
    const BlockMap otherMap = MapOfFile(otherPath, size, 3, nullptr, &none, &ignored);
    ReadThrough(oldPath);

    const double sha1sum = Sha1sumSeconds(oldPath);
    const double gb = double(size) / 1e9;
    std::printf("block map of %lld MiB: %u blocks of %u bytes, %lld bytes of map\n", size / Chunk,
                newMap.blockCount(), newMap.blockSize, qint64(newMap.Serialize().size()));
    std::printf("%-10s %9s %9s %12s %14s %12s\n", "case", "seconds", "GB/s", "vs sha1sum",
                "bytes missing", "GB/s of CPU");
    std::printf("%-10s %9.3f %9.2f %12.2f %14s %12s\n", "sha1sum", sha1sum, gb / sha1sum, 1.0, "",
                "");
    const struct {
        const char *name;
        const BlockMap &map;
    } cases[] = {{"changed", newMap}, {"unchanged", oldMap}, {"unrelated", otherMap}};
    for (const auto &row : cases) {
        const ScanResult result = Scan(oldPath, row.map);
        std::printf("%-10s %9.3f %9.2f %12.2f %14llu %12.2f\n", row.name, result.seconds,
                    gb / result.seconds, sha1sum / result.seconds,
                    static_cast<unsigned long long>(result.missing), gb / result.cpuSeconds);
    }
    std::printf("changed bytes %lld; writing the new version with its map: %.2f GB/s\n", changed,
                gb / writeSeconds);
    return 0;
}
