/*
 * Runs the publishing tool on a small made-up game and inspects the block maps in the resulting
 * mirror. initTestCase writes the game and publishes it once; the tests after it read that mirror
 * and compare it with the bytes kept in files, so they depend on its success. sameGameSameMaps
 * publishes the same game a second time into another folder, which leaves the first mirror
 * untouched.
 */
#include "blockmap/BlockMap.h"
#include "blockmap/BlockRebuild.h"

#include "../support/BinaryRun.h"
#include "../support/TestMirror.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Draws one number per byte, so sizes that are no multiple of four, such as (5 << 20) + 7, need no
// special treatment.
QByteArray Noise(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random(seed);
    for (char &c : bytes)
        c = char(random.generate());
    return bytes;
}

const QString Suffix = QString::fromLatin1(BlockMap::FileSuffix);

} // namespace

// The publishing tool writes a block map beside every file of 4 MiB or more, from the bytes it
// publishes, and leaves every name the game uses to the game.
class TestPublishMaps : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void mapsBesideTheBigFiles_data();
    void mapsBesideTheBigFiles();
    void sameGameSameMaps();
    void gameKeepsTheNamesItUses();

private:
    QString Published(const QString &mirror, const QString &path) const
    {
        return mirror + QStringLiteral("/update/files/") + path;
    }
    bool Publish(const QString &mirror);

    // Holds the game and both mirrors for the whole run of the class, and is deleted with the test
    // object.
    QTemporaryDir folder;
    QString game;
    QMap<QString, QByteArray> files;
};

// On failure the tool's error output goes to the test log, because the caller sees no more than
// false.
bool TestPublishMaps::Publish(const QString &mirror)
{
    const BinaryRun run = RunBinary(QStringLiteral(ZEY_PUBLISH_EXE), {game, mirror});
    if (run.exitCode != 0)
        qWarning() << run.err;
    return run.exitCode == 0;
}

void TestPublishMaps::initTestCase()
{
    QVERIFY(folder.isValid());
    game = folder.filePath(QStringLiteral("game"));
    // exact.pak and small.pak stand on either side of the size limit, one byte apart. For
    // data/taken.pak the game already has a file where the map would go. For folder.pak it has a
    // folder there whose name differs in case alone, which would clash on a file system that
    // ignores case.
    files = {
        {QStringLiteral("big.pak"), Noise((5 << 20) + 7, 1)},
        {QStringLiteral("exact.pak"), Noise(BlockMap::MinimumFileSize, 2)},
        {QStringLiteral("small.pak"), Noise(BlockMap::MinimumFileSize - 1, 3)},
        {QStringLiteral("data/deep.pak"), Noise(9 << 20, 4)},
        {QStringLiteral("data/taken.pak"), Noise(5 << 20, 5)},
        {QStringLiteral("data/taken.pak") + Suffix, QByteArray("the game's own file\n")},
        {QStringLiteral("folder.pak"), Noise(5 << 20, 6)},
        {QStringLiteral("FOLDER.PAK") + Suffix + QStringLiteral("/inside.txt"), QByteArray("x")},
    };
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        WriteFileBytes(game + QLatin1Char('/') + it.key(), it.value());
    QVERIFY(Publish(folder.filePath(QStringLiteral("mirror"))));
}

void TestPublishMaps::mapsBesideTheBigFiles_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("mapped");

    QTest::newRow("5 MiB") << QStringLiteral("big.pak") << true;
    QTest::newRow("exactly 4 MiB") << QStringLiteral("exact.pak") << true;
    QTest::newRow("one byte short of 4 MiB") << QStringLiteral("small.pak") << false;
    QTest::newRow("in a folder") << QStringLiteral("data/deep.pak") << true;
}

void TestPublishMaps::mapsBesideTheBigFiles()
{
    QFETCH(QString, path);
    QFETCH(bool, mapped);

    const QString mapPath = Published(folder.filePath(QStringLiteral("mirror")), path) + Suffix;
    QCOMPARE(QFileInfo::exists(mapPath), mapped);
    // Below the limit the absence of a map is the whole expectation, so there is nothing to parse.
    if (!mapped)
        return;
    // A web server usually runs under another account, so the map must be readable by others to be
    // served.
    QCOMPARE(QFileInfo(mapPath).permissions() & QFile::ReadOther, QFile::ReadOther);
    BlockMap map;
    QString why;
    QVERIFY2(map.Parse(ReadFileBytes(mapPath), &why), qPrintable(why));
    const QByteArray bytes = files.value(path);
    const QString key
        = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex());
    // The key and the size come from the game's original bytes, not from the mirror, so a map made
    // from different content is refused here.
    QVERIFY(BlockRebuild::Describes(map, key, bytes.size()));
    QCOMPARE(map.blockSize, BlockMap::BlockSizeFor(quint64(bytes.size())));
}

void TestPublishMaps::sameGameSameMaps()
{
    const QString again = folder.filePath(QStringLiteral("again"));
    QVERIFY(Publish(again));
    // Compares the two trees with their contents, so a difference between runs in a map, the
    // manifest or a copied file shows up.
    const QMap<QString, QByteArray> first = TreeContents(folder.filePath(QStringLiteral("mirror")));
    QCOMPARE(TreeContents(again), first);
    // The maps are for the updater to find, not files of the game: an up-to-date game folder
    // has nothing to fetch.
    const BinaryRun check = RunBinary(
        QStringLiteral(ZEY_PUBLISH_EXE),
        {QStringLiteral("--check"), again + QStringLiteral("/update/updatefile.comp"), game});
    QCOMPARE(check.exitCode, 0);
}

void TestPublishMaps::gameKeepsTheNamesItUses()
{
    const QString mirror = folder.filePath(QStringLiteral("mirror"));
    // The game's own file must come through with its bytes intact instead of being replaced by a
    // map.
    QCOMPARE(ReadFileBytes(Published(mirror, QStringLiteral("data/taken.pak") + Suffix)),
             files.value(QStringLiteral("data/taken.pak") + Suffix));
    QCOMPARE(ReadFileBytes(Published(
                 mirror, QStringLiteral("FOLDER.PAK") + Suffix + QStringLiteral("/inside.txt"))),
             QByteArray("x"));
    // The folder was published above under its own spelling, so folder.pak has to go without a
    // map.
    QVERIFY(!QFileInfo::exists(Published(mirror, QStringLiteral("folder.pak") + Suffix)));
}

QTEST_GUILESS_MAIN(TestPublishMaps)
#include "tst_publishmaps.moc"
