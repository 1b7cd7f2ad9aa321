// A big file's bytes written and hashed behind the transfer: whatever order and pieces the
// bytes come in, the file ends with exactly them and the digest is that of the file; a hole or
// a failed write never passes for a complete file.
#include "../support/TestMirror.h"
#include "update/WriteBehindFile.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

namespace {

constexpr qint64 Chunk = WriteBehindFile::ChunkSize;

QByteArray KeyOf(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex().toUpper();
}

struct Piece {
    qint64 offset;
    qint64 size;
};

// The file cut into `ranges` stretches that arrive interleaved, in pieces of `piece` bytes, as
// the transport hands over bodies of several transfers at once.
std::vector<Piece> Interleaved(qint64 from, qint64 size, int ranges, qint64 piece)
{
    std::vector<qint64> at;
    std::vector<qint64> end;
    for (int k = 0; k < ranges; ++k) {
        at.push_back(from + (size - from) * k / ranges);
        end.push_back(from + (size - from) * (k + 1) / ranges);
    }
    std::vector<Piece> pieces;
    for (bool more = true; more;) {
        more = false;
        for (int k = 0; k < ranges; ++k) {
            const qint64 count = qMin(piece, end[k] - at[k]);
            if (count <= 0)
                continue;
            pieces.push_back({at[k], count});
            at[k] += count;
            more = true;
        }
    }
    return pieces;
}

bool OpenFresh(QFile &file, const QString &path)
{
    file.setFileName(path);
    return file.open(QIODevice::ReadWrite | QIODevice::Truncate | QIODevice::Unbuffered);
}

} // namespace

class TestWriteBehind : public QObject {
    Q_OBJECT

private slots:
    void bytesEndInPlaceWithTheirDigest_data();
    void bytesEndInPlaceWithTheirDigest();
    void holeGivesNoDigest();
    void failedWriteStopsTheBody();
    void manyFilesShareTheBoundWithoutWaitingForever();
};

void TestWriteBehind::bytesEndInPlaceWithTheirDigest_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("held"); // already in the file, from an earlier run
    QTest::addColumn<int>("ranges");
    QTest::addColumn<qint64>("piece");

    QTest::newRow("one stream, transport-sized pieces")
        << 9 * Chunk + 123 << qint64(0) << 1 << qint64(16384);
    QTest::newRow("one stream, odd pieces across chunks")
        << 5 * Chunk + 7 << qint64(0) << 1 << Chunk / 3 + 1;
    QTest::newRow("one piece larger than a chunk") << 3 * Chunk + 5 << qint64(0) << 1 << 3 * Chunk;
    QTest::newRow("resumed after an earlier run")
        << 6 * Chunk + 99 << 2 * Chunk + 17 << 1 << qint64(16384);
    QTest::newRow("four ranges at once") << 12 * Chunk + 1 << qint64(0) << 4 << qint64(16384);
    QTest::newRow("more ranges than open chunks")
        << 8 * Chunk + 3 << qint64(0) << 7 << qint64(5000);
    QTest::newRow("one byte") << qint64(1) << qint64(0) << 1 << qint64(1);
}

void TestWriteBehind::bytesEndInPlaceWithTheirDigest()
{
    QFETCH(qint64, size);
    QFETCH(qint64, held);
    QFETCH(int, ranges);
    QFETCH(qint64, piece);
    const QByteArray bytes = NoiseBytes(size, quint32(size));
    QTemporaryDir folder;
    QFile file;
    QVERIFY(OpenFresh(file, folder.filePath(QStringLiteral("big.part"))));
    QCOMPARE(file.write(bytes.constData(), held), held);

    {
        WriteBehindFile behind(file, held);
        QCOMPARE(behind.WrittenRun(0), held);
        for (const Piece &p : Interleaved(held, size, ranges, piece))
            QVERIFY(behind.Write(p.offset, bytes.constData() + p.offset, p.size));
        QVERIFY(behind.Flush());
        QCOMPARE(behind.WrittenRun(0), size);
        QCOMPARE(behind.Key(size), KeyOf(bytes));
    }
    QVERIFY(file.seek(0));
    QVERIFY(file.readAll() == bytes);
}

void TestWriteBehind::holeGivesNoDigest()
{
    const QByteArray bytes = NoiseBytes(4 * Chunk, 3);
    QTemporaryDir folder;
    QFile file;
    QVERIFY(OpenFresh(file, folder.filePath(QStringLiteral("big.part"))));
    WriteBehindFile behind(file, 0);
    // Everything but one stretch in the middle, as when a range never came.
    QVERIFY(behind.Write(0, bytes.constData(), Chunk));
    QVERIFY(behind.Write(2 * Chunk, bytes.constData() + 2 * Chunk, 2 * Chunk));
    QVERIFY(behind.Flush());
    QCOMPARE(behind.WrittenRun(0), Chunk);
    QCOMPARE(behind.WrittenRun(2 * Chunk), 2 * Chunk);
    QVERIFY(behind.Key(4 * Chunk).isEmpty());
}

void TestWriteBehind::failedWriteStopsTheBody()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("big.part"));
    QFile create(path);
    QVERIFY(create.open(QIODevice::WriteOnly));
    create.close();
    // A descriptor that refuses writes stands for a full or read-only disk.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    const QByteArray bytes = NoiseBytes(3 * Chunk, 4);
    WriteBehindFile behind(file, 0);
    bool accepted = true;
    for (qint64 at = 0; at < bytes.size() && accepted; at += 16384)
        accepted = behind.Write(at, bytes.constData() + at, 16384);
    QVERIFY(!behind.Flush());
    QVERIFY(!behind.Write(bytes.size(), bytes.constData(), 1));
    QVERIFY(!behind.errorString().isEmpty());
    QVERIFY(behind.Key(bytes.size()).isEmpty());
}

// More files at once than the shared bound has chunks for, each with a chunk half filled: the
// writers still free room, and every file ends whole.
void TestWriteBehind::manyFilesShareTheBoundWithoutWaitingForever()
{
    constexpr int Files = 24;
    const QByteArray bytes = NoiseBytes(3 * Chunk + 11, 5);
    QTemporaryDir folder;
    std::vector<std::unique_ptr<QFile>> files;
    std::vector<std::unique_ptr<WriteBehindFile>> behind;
    for (int i = 0; i < Files; ++i) {
        files.push_back(std::make_unique<QFile>());
        QVERIFY(OpenFresh(*files.back(), folder.filePath(QString::number(i))));
        behind.push_back(std::make_unique<WriteBehindFile>(*files.back(), 0));
    }
    for (qint64 at = 0; at < bytes.size(); at += Chunk / 2) {
        const qint64 count = qMin(Chunk / 2, bytes.size() - at);
        for (auto &file : behind)
            QVERIFY(file->Write(at, bytes.constData() + at, count));
    }
    for (auto &file : behind)
        QCOMPARE(file->Key(bytes.size()), KeyOf(bytes));
}

QTEST_GUILESS_MAIN(TestWriteBehind)
#include "tst_writebehind.moc"
