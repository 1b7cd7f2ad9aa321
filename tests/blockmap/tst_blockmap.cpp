/*
 * Checks updating a big file by blocks, from building a map of the new file to rebuilding that
 * file out of an old copy plus the missing ranges. MapOf feeds the bytes to a builder and the
 * serialised result is parsed back, sometimes after deliberate damage. blockUpdate then follows
 * the complete path, with a whole download as the last resort, and counts the bytes fetched. The
 * test data comes from fixed seeds, so a failure can be repeated, and the tests share no state.
 */
#include "blockmap/BlockMap.h"
#include "blockmap/BlockMapBuilder.h"
#include "blockmap/BlockMatcher.h"
#include "blockmap/BlockRebuild.h"
#include "blockmap/RollingChecksum.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Bytes that no other call gives: each seed its own stream.
QByteArray Noise(qsizetype size, quint32 seed)
{
    // The buffer may start uninitialised because the fill and the loop together write every byte.
    // For 1001 bytes, fillRange writes 250 words, which is 1000 bytes, and the loop writes the
    // last one.
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random(seed);
    random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    for (qsizetype i = size / 4 * 4; i < size; ++i)
        bytes[i] = char(random.generate());
    return bytes;
}

QByteArray Sha1(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1);
}

QString KeyOf(const QByteArray &bytes)
{
    return QString::fromLatin1(Sha1(bytes).toHex().toUpper());
}

BlockMap MapOf(const QByteArray &file, qsizetype piece = 65536)
{
    // The block size depends on the total size, so it must be settled before the first byte goes
    // in; the file's digest is supplied at the end.
    BlockMapBuilder builder(BlockMap::BlockSizeFor(quint64(file.size())));
    // The last piece is cut to what is left: 9438184 bytes in pieces of 65536 make 144 full pieces
    // and one of 1000. An empty file adds no piece.
    for (qsizetype at = 0; at < file.size(); at += piece)
        builder.AddBytes(file.constData() + at, qMin(piece, file.size() - at));
    return builder.Finish(Sha1(file));
}

// The map's bytes with a new trailing digest, as a map written by someone else would be.
QByteArray Resealed(QByteArray bytes)
{
    // With a fresh digest over the altered bytes, the digest check can no longer catch the change,
    // so Parse has to refuse the map for the bad field itself.
    bytes.chop(BlockMap::TrailerSize);
    return bytes + Sha1(bytes);
}

// Big enough that the old copy is read in several pieces and a window straddles them.
constexpr qsizetype BaseSize = 9 * 1024 * 1024 + 1000;
constexpr qsizetype Block = 4096;

// Damaged fails in Parse; OtherVersion parses but describes another file; Missing leaves no bytes
// to parse; Lying passes both checks and is caught by the Key of the rebuilt file.
enum class MapCase { Good, Damaged, OtherVersion, Missing, Lying };

} // namespace

// Lets the enum travel through a test data column. The macro has to stand outside the unnamed
// namespace.
Q_DECLARE_METATYPE(MapCase)

class TestBlockMap : public QObject {
    Q_OBJECT

private slots:
    void rollingChecksumMatchesEveryWindow();
    void mapIsDeterministicAndReadsBack();
    void damagedMapIsRefused_data();
    void damagedMapIsRefused();
    void blockUpdate_data();
    void blockUpdate();
    void lyingWeakChecksumsStopTheScan();
};

void TestBlockMap::rollingChecksumMatchesEveryWindow()
{
    // After the noise come two constant stretches, one of the lowest and one of the highest byte
    // value, to test the rolling arithmetic at its extremes.
    const QByteArray bytes = Noise(20000, 1) + QByteArray(9000, '\0') + QByteArray(9000, '\xFF');
    const auto *data = reinterpret_cast<const quint8 *>(bytes.constData());
    const quint32 window = 4096;
    RollingChecksum sum;
    sum.Reset(data, window);
    for (quint32 at = 0; at + window <= quint32(bytes.size()); ++at) {
        if (sum.value() != RollingChecksum::Of(data + at, window))
            QFAIL(qPrintable(QStringLiteral("rolled checksum differs at offset %1").arg(at)));
        // At the last window there is no following byte to roll in: with 38000 bytes that is
        // offset 33904, where data[at + window] would lie one past the end.
        if (at + window < quint32(bytes.size()))
            sum.Roll(data[at], data[at + window]);
    }
    // Offset 20000 begins the 9000 zero bytes, so this window contains nothing but zeros and must
    // still have a nonzero checksum.
    QVERIFY(RollingChecksum::Of(data + 20000, window) != 0);
}

void TestBlockMap::mapIsDeterministicAndReadsBack()
{
    const QByteArray file = Noise(BaseSize, 2);
    const QByteArray bytes = MapOf(file, 65536).Serialize();
    QCOMPARE(MapOf(file, 1000).Serialize(), bytes); // pieces of another size, the same map
    // 9438184 / 4096 gives 2304 full blocks, and the remaining 1000 bytes make one short block:
    // 2305 entries of 12 bytes each.
    QCOMPARE(bytes.size(),
             BlockMap::HeaderSize + BlockMap::TrailerSize + (BaseSize / Block + 1) * 12);

    BlockMap map;
    QString why;
    QVERIFY2(map.Parse(bytes, &why), qPrintable(why));
    QCOMPARE(map.fileSize, quint64(BaseSize));
    QCOMPARE(map.blockSize, quint32(Block));
    QCOMPARE(map.blockLength(map.blockCount() - 1), quint32(1000));
    // KeyOf gives upper case, so the lower-case form here checks that the comparison ignores case.
    // The next line checks that a size off by one is refused.
    QVERIFY(BlockRebuild::Describes(map, KeyOf(file).toLower(), BaseSize));
    QVERIFY(!BlockRebuild::Describes(map, KeyOf(file), BaseSize + 1));
    QCOMPARE(map.Serialize(), bytes);
    QVERIFY(bytes.size() <= BlockMap::MaximumMapSize(BaseSize));
    // A 1 GiB file still gets 4 KiB blocks; a larger one larger blocks, never more of them.
    QCOMPARE(BlockMap::BlockSizeFor(1ull << 30), quint32(4096));
    // 1 GiB in blocks of 4096 makes 262144 blocks. One byte more doubles the block size, and the
    // count falls to 131073.
    QCOMPARE(BlockMap::BlockSizeFor((1ull << 30) + 1), quint32(8192));
}

void TestBlockMap::damagedMapIsRefused_data()
{
    QTest::addColumn<int>("offset");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("reseal");

    // The one row that is not resealed: the change lies in the block data, where the stale digest
    // gives it away.
    QTest::newRow("a flipped bit of a block") << 60 << QByteArray("\x01") << false;
    QTest::newRow("magic") << 0 << QByteArray("ZEYBMAP2") << true;
    // The explicit length is needed because the literal contains zero bytes, at which QByteArray
    // would otherwise stop. Read as little-endian the value is 12288, between the powers 8192 and
    // 16384.
    QTest::newRow("block size not a power of two")
        << 16 << QByteArray("\x00\x30\x00\x00", 4) << true;
    QTest::newRow("block size too small") << 16 << QByteArray("\x00\x04\x00\x00", 4) << true;
    // The map describes 5 MiB in 1280 blocks, so a count of 1 contradicts both the file size and
    // the length of the table.
    QTest::newRow("block count") << 20 << QByteArray("\x01\x00\x00\x00", 4) << true;
    QTest::newRow("file size") << 8 << QByteArray("\x00\x00\x00\x01", 4) << true;
    QTest::newRow("strong size") << 45 << QByteArray("\x04") << true;
    QTest::newRow("reserved") << 46 << QByteArray("\x01") << true;
    QTest::newRow("cut short") << -1 << QByteArray() << true;
}

void TestBlockMap::damagedMapIsRefused()
{
    QFETCH(int, offset);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, reseal);

    QByteArray map = MapOf(Noise(5 << 20, 3)).Serialize();
    if (offset < 0) {
        // Removes the trailer and 12 bytes of the table. Resealed then takes off another
        // TrailerSize bytes before adding its digest, so the table ends well short of the count in
        // the header.
        map.chop(BlockMap::TrailerSize + 12);
    } else {
        // At offset 60 the byte is flipped by XOR, which is certain to change it; the header
        // fields are overwritten with the row's bytes.
        for (int i = 0; i < bytes.size(); ++i)
            map[offset + i] = offset == 60 ? char(map[offset + i] ^ bytes[i]) : bytes[i];
    }
    if (reseal)
        map = Resealed(map);
    BlockMap parsed;
    QString why;
    QVERIFY(!parsed.Parse(map, &why));
    QVERIFY(!why.isEmpty());
    // A refused map must come out empty, so that a caller cannot work with blocks that were read
    // before the fault was found.
    QCOMPARE(parsed.blockCount(), quint32(0));
}

void TestBlockMap::blockUpdate_data()
{
    QTest::addColumn<QByteArray>("oldCopy");
    QTest::addColumn<QByteArray>("newFile");
    QTest::addColumn<MapCase>("mapCase");
    QTest::addColumn<qint64>("maxFetched"); // bytes of the new file fetched, at most
    QTest::addColumn<bool>("wholeFile"); // the update ends with a download of the whole file

    const QByteArray base = Noise(BaseSize, 10);
    const QByteArray inserted = Noise(1000, 11);
    // The offset is no multiple of 4096, so 1000 bytes inserted here touch blocks 1023 and 1024 of
    // the new file. The blocks after them still exist in the old copy, 1000 bytes earlier.
    const qsizetype middle = 4 * 1024 * 1024 - 500; // where the first read of the scan ends
    // 40960 is the start of block 10, which is replaced whole, and bytes 80000 to 80099 lie inside
    // block 19 (77824 to 81919). Two changed blocks give the limit of 2 * Block.
    const QByteArray rewritten = QByteArray(base)
                                     .replace(40960, Block, Noise(Block, 12))
                                     .replace(80000, 100, inserted.left(100));
    const QByteArray grown = base + Noise(BaseSize, 13);
    const qint64 all = BaseSize;

    QTest::newRow("unchanged") << base << base << MapCase::Good << qint64(0) << false;
    QTest::newRow("a block rewritten, and 100 bytes across two blocks")
        << base << rewritten << MapCase::Good << 2 * Block << false;
    QTest::newRow("bytes inserted at the start")
        << base << inserted + base << MapCase::Good << Block << false;
    QTest::newRow("bytes inserted in the middle")
        << base << QByteArray(base).insert(middle, inserted) << MapCase::Good << 2 * Block << false;
    QTest::newRow("bytes inserted at the end")
        << base << base + inserted << MapCase::Good << Block << false;
    QTest::newRow("bytes removed")
        << base << QByteArray(base).remove(middle, 1000) << MapCase::Good << 2 * Block << false;
    QTest::newRow("shrunk to half")
        << base << base.left(BaseSize / 2) << MapCase::Good << Block << false;
    // The old copy ends with 1000 bytes of a block that the new file continues, so that block is
    // fetched along with the added bytes: BaseSize + 1000 in total, within the limit.
    QTest::newRow("grown to double")
        << base << grown << MapCase::Good << qint64(BaseSize) + Block << false;
    QTest::newRow("empty old copy") << QByteArray() << base << MapCase::Good << all << false;
    QTest::newRow("unrelated old copy")
        << Noise(BaseSize, 14) << base << MapCase::Good << all << false;
    QTest::newRow("damaged block map") << base << rewritten << MapCase::Damaged << all << true;
    QTest::newRow("block map of another version")
        << base << rewritten << MapCase::OtherVersion << all << true;
    QTest::newRow("no block map") << base << rewritten << MapCase::Missing << all << true;
    // The map gives the old copy's blocks under the new file's Key: the rebuilt file is the
    // old one, the Key check refuses it and the file comes whole.
    QTest::newRow("block map that lies")
        << base << rewritten << MapCase::Lying << all + 2 * Block << true;
}

// The updater's way with a big file: map, old copy, the missing ranges (taken here from the
// published bytes), the Key check, and the whole file when anything fails.
void TestBlockMap::blockUpdate()
{
    QFETCH(QByteArray, oldCopy);
    QFETCH(QByteArray, newFile);
    QFETCH(MapCase, mapCase);
    QFETCH(qint64, maxFetched);
    QFETCH(bool, wholeFile);

    QByteArray mapBytes;
    switch (mapCase) {
    case MapCase::Good:
        mapBytes = MapOf(newFile).Serialize();
        break;
    case MapCase::Damaged:
        mapBytes = MapOf(newFile).Serialize();
        mapBytes[BlockMap::HeaderSize + 100] = char(mapBytes[BlockMap::HeaderSize + 100] ^ 0x20);
        break;
    case MapCase::OtherVersion:
        mapBytes = MapOf(oldCopy).Serialize();
        break;
    case MapCase::Missing:
        break;
    case MapCase::Lying: {
        BlockMap lie = MapOf(oldCopy);
        // Changing the digest before Serialize gives a well-formed map with a matching trailer.
        // The old and new files of this row have the same size, so Describes accepts it too.
        lie.fileDigest = Sha1(newFile);
        mapBytes = lie.Serialize();
        break;
    }
    }

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QFile old(folder.filePath(QStringLiteral("old")));
    QVERIFY(old.open(QIODevice::WriteOnly) && old.write(oldCopy) == oldCopy.size());
    old.close();
    QVERIFY(old.open(QIODevice::ReadOnly));
    QFile rebuilt(folder.filePath(QStringLiteral("new.part")));
    // Opened for reading as well as writing because the Key check reads the rebuilt file back
    // through the same handle.
    QVERIFY(rebuilt.open(QIODevice::ReadWrite | QIODevice::Truncate | QIODevice::Unbuffered));

    const QString key = KeyOf(newFile);
    qint64 fetched = 0;
    BlockMap map;
    QString why;
    // Parse has to succeed before Describes may look at the map. Whichever step fails, the update
    // falls through to the whole download below.
    bool usable = !mapBytes.isEmpty() && map.Parse(mapBytes, &why)
        && BlockRebuild::Describes(map, key, newFile.size());
    if (usable) {
        BlockRebuild rebuild(map);
        QVERIFY(rebuild.CopyFromOldCopy(old, rebuilt));
        for (const ByteRange &range : rebuild.missingRanges()) {
            // The missing ranges can lie far apart, between blocks already copied from the old
            // file, so the position is set for each one.
            QVERIFY(rebuilt.seek(qint64(range.offset)));
            const QByteArray part = newFile.mid(qsizetype(range.offset), qsizetype(range.length));
            QCOMPARE(rebuilt.write(part), qint64(part.size()));
            fetched += part.size();
        }
        // Reused and fetched bytes must add up to exactly the new file, which shows that no block
        // was left out or counted twice.
        QCOMPARE(rebuild.reusedBytes() + quint64(fetched), quint64(newFile.size()));
        usable = KeyOfDevice(rebuilt) == key.toLatin1();
    }
    QCOMPARE(!usable, wholeFile);
    if (!usable) {
        // Empties a failed rebuild first, so that none of its bytes remain. What it had already
        // fetched stays in the count, since that traffic was spent.
        QVERIFY(rebuilt.resize(0) && rebuilt.seek(0));
        QCOMPARE(rebuilt.write(newFile), qint64(newFile.size()));
        fetched += newFile.size();
    }

    QVERIFY2(
        fetched <= maxFetched,
        qPrintable(
            QStringLiteral("fetched %1 bytes, at most %2 expected").arg(fetched).arg(maxFetched)));
    QVERIFY(rebuilt.seek(0));
    QVERIFY(rebuilt.readAll() == newFile);
}

// Every offset of an old copy of zeros matches the map's weak checksums and none its strong
// hash: the scan gives up after a bounded number of strong hashes instead of hashing a block
// at every byte.
void TestBlockMap::lyingWeakChecksumsStopTheScan()
{
    BlockMap map = MapOf(Noise(8 << 20, 20));
    // The temporary array lives until the end of the whole statement, so the pointer stays valid
    // while Of reads it.
    const quint32 zeroWeak = RollingChecksum::Of(
        reinterpret_cast<const quint8 *>(QByteArray(Block, '\0').constData()), Block);
    for (quint32 &weak : map.weak)
        weak = zeroWeak;
    QByteArray zeros(8 << 20, '\0');
    QBuffer oldCopy(&zeros);
    QVERIFY(oldCopy.open(QIODevice::ReadOnly));

    BlockMatcher matcher(map);
    int calls = 0;
    // The callback counts the blocks reported as found and asks the scan to go on. Giving up still
    // counts as a successful scan, so gaveUp is asked separately.
    QVERIFY(matcher.Scan(oldCopy, [&](quint32, const char *, quint32) { return ++calls > 0; }));
    QVERIFY(matcher.gaveUp());
    QCOMPARE(calls, 0);
    // With nothing found, the 2048 adjoining blocks are reported as a single range over the full 8
    // MiB.
    QCOMPARE(matcher.MissingRanges(), QList<ByteRange>({ByteRange {0, quint64(8 << 20)}}));
}

QTEST_GUILESS_MAIN(TestBlockMap)
#include "tst_blockmap.moc"
