/*
 * Checks the free room that an update is said to need, and the French text for sizes. Each row
 * lists files in the order the update takes them; neededRoom() creates their old copies in a
 * temporary folder and hands UpdateDiskSpace() the list, the number in flight and a callback for
 * the bytes already held. The expected value is the highest point of a running sum, not its end,
 * so the order of the entries matters.
 */
#include "update/DiskSpace.h"

#include "../support/TestMirror.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr qint64 MiB = DiskSpace::MiB;

struct Entry {
    const char *path;
    qint64 oldSize; // -1: no old copy; -2: a link to a file of 5 MiB
    qint64 newSize;
    qint64 held = 0; // what an earlier attempt's partial files take for it
};

} // namespace

// Lets the list be a test data column. It specialises a Qt template and so must stand outside the
// unnamed namespace.
Q_DECLARE_METATYPE(QList<Entry>)

// The room an update needs at its fullest moment: every file travels beside its old copy,
// whose room comes back once the new one is in place.
class TestDiskSpace : public QObject {
    Q_OBJECT

private slots:
    void neededRoom_data();
    void neededRoom();
    void sizeTexts();
};

void TestDiskSpace::neededRoom_data()
{
    QTest::addColumn<QList<Entry>>("entries");
    QTest::addColumn<int>("inFlight");
    QTest::addColumn<qint64>("needed");

    QTest::newRow("new file") << QList<Entry> {{"a", -1, 3 * MiB}} << 1 << 3 * MiB;
    QTest::newRow("same size replaced: both copies at once")
        << QList<Entry> {{"a", 3 * MiB, 3 * MiB}} << 1 << 3 * MiB;
    // Placing `a` takes 1 MiB, then gives back 10, leaving -9; `b` brings that to -1. The peak is
    // the first 1 MiB.
    QTest::newRow("a shrunk file makes room for a later one")
        << QList<Entry> {{"a", 10 * MiB, MiB}, {"b", -1, 8 * MiB}} << 1 << MiB;
    // The same files the other way round: 8 MiB for `b`, then 1 more for `a` while its old copy
    // still stands.
    QTest::newRow("a grown file first")
        << QList<Entry> {{"b", -1, 8 * MiB}, {"a", 10 * MiB, MiB}} << 1 << 9 * MiB;
    QTest::newRow("two in flight")
        << QList<Entry> {{"a", -1, 3 * MiB}, {"b", -1, 3 * MiB}} << 2 << 6 * MiB;
    // Replacing the link leaves its 5 MiB target on the disk, so the sum is 2 + 2. Counting the
    // target as freed would give a peak of 2.
    QTest::newRow("a link frees nothing")
        << QList<Entry> {{"a", -2, 2 * MiB}, {"b", -1, 2 * MiB}} << 1 << 4 * MiB;
    QTest::newRow("size unknown") << QList<Entry> {{"a", 4 * MiB, 0}} << 1 << qint64(0);
    // The partial files take room already, which the free space leaves out.
    QTest::newRow("half held by a partial file")
        << QList<Entry> {{"a", -1, 8 * MiB, 4 * MiB}} << 1 << 4 * MiB;
    // `a` still lacks 8 - 6 = 2 MiB, then its old copy frees 8, leaving -6. The 3 MiB of `b` stay
    // below zero, so the peak is 2.
    QTest::newRow("held beside an old copy, then a new file")
        << QList<Entry> {{"a", 8 * MiB, 8 * MiB, 6 * MiB}, {"b", -1, 3 * MiB}} << 1 << 2 * MiB;
    // Nothing is left to fetch for `a`, so only the 3 MiB of `b` count.
    QTest::newRow("two in flight, one held whole")
        << QList<Entry> {{"a", -1, 3 * MiB, 3 * MiB}, {"b", -1, 3 * MiB}} << 2 << 3 * MiB;
}

void TestDiskSpace::neededRoom()
{
    QFETCH(QList<Entry>, entries);
    QFETCH(int, inFlight);
    QFETCH(qint64, needed);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString game = folder.path() + QLatin1Char('/');
    QList<SFile> files;
    QHash<QString, qint64> held;
    for (const Entry &entry : entries) {
        const QString path = QString::fromLatin1(entry.path);
        if (entry.oldSize >= 0) {
            QFile file(game + path);
            // resize() sets the length without the test having to write any data.
            QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(entry.oldSize));
        } else if (entry.oldSize == -2) {
            // The target is not in the update's list, so only the link to it counts as an old
            // copy.
            QFile target(folder.filePath(QStringLiteral("outside")));
            QVERIFY(target.open(QIODevice::WriteOnly) && target.resize(5 * MiB));
            QVERIFY(QFile::link(target.fileName(), game + path));
        }
        SFile file;
        file.relativePath = path;
        file.byteSize = entry.newSize;
        files.append(file);
        held.insert(path, entry.held);
    }
    const DiskSpace space = UpdateDiskSpace(
        files, game, inFlight, [&](const SFile &file) { return held.value(file.relativePath); });
    QCOMPARE(space.needed, needed);
    // The free space depends on the machine, so no exact value can be expected.
    QVERIFY(space.available > 0);
}

void TestDiskSpace::sizeTexts()
{
    QCOMPARE(FrenchSizeText(3 * MiB), QStringLiteral("3,0 Mio"));
    // Just under 1 GiB, so the text must still use the smaller unit.
    QCOMPARE(FrenchSizeText(1023 * MiB + MiB / 2), QStringLiteral("1023,5 Mio"));
    // Multiplying first keeps the half: 3 / 2 alone would be 1 in integers.
    QCOMPARE(FrenchSizeText(DiskSpace::GiB * 3 / 2), QStringLiteral("1,5 Gio"));
}

QTEST_GUILESS_MAIN(TestDiskSpace)
#include "tst_diskspace.moc"
