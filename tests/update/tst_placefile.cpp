#include "update/PlaceFile.h"

#include "../support/TestMirror.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Placements of one run reach each folder once and hold it; a folder that someone changes
// between two files of the run is reached afresh, never through a link.
class TestPlaceFile : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void folderChangedDuringRun_data();
    void folderChangedDuringRun();
    void swapOverTarget_data();
    void swapOverTarget();

private:
    QString path(const QString &name) const { return work->filePath(name); }
    // A body in the updater's folder, placed at the game path.
    FilePlacement place(const QString &gamePath, const QByteArray &bytes);

    std::unique_ptr<QTemporaryDir> work;
};

void TestPlaceFile::init()
{
    work = std::make_unique<QTemporaryDir>();
    QVERIFY(work->isValid());
    QVERIFY(QDir().mkpath(path(QStringLiteral("game/updatefile.tmp"))));
    QVERIFY(QDir().mkpath(path(QStringLiteral("outside"))));
    ForgetSweptFolders(); // a run starts
}

void TestPlaceFile::cleanup()
{
    ForgetSweptFolders();
}

FilePlacement TestPlaceFile::place(const QString &gamePath, const QByteArray &bytes)
{
    const QString body = path(QStringLiteral("game/updatefile.tmp/body"));
    WriteFileBytes(body, bytes);
    return PlaceFile(body, path(QStringLiteral("game/") + gamePath));
}

void TestPlaceFile::folderChangedDuringRun_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("folder"); // below game/, the one changed
    QTest::addColumn<bool>("placed");
    QTest::newRow("removed and made again") << "again"
                                            << "data" << true;
    QTest::newRow("replaced by a link to a folder outside") << "link"
                                                            << "data" << false;
    QTest::newRow("replaced by a file") << "file"
                                        << "data" << false;
    // The held handles stay valid after a move: they must not be used under the old name.
    QTest::newRow("moved away and made again") << "moved-again"
                                               << "data/maps" << true;
    QTest::newRow("folder above moved away and made again") << "moved-again"
                                                            << "data" << true;
    QTest::newRow("moved away, link put in its place") << "moved-link"
                                                       << "data/maps" << false;
}

void TestPlaceFile::folderChangedDuringRun()
{
    QFETCH(QString, change);
    QFETCH(QString, folder);
    QFETCH(bool, placed);
    QCOMPARE(place(QStringLiteral("data/maps/a.map"), "a"), FilePlacement::Renamed);
    const QString inGame = path(QStringLiteral("game/") + folder);
    const QString away = path(QStringLiteral("outside/away"));
    if (change.startsWith(QLatin1String("moved")))
        QVERIFY(QDir().rename(inGame, away));
    else
        QVERIFY(QDir(inGame).removeRecursively());
    if (change.endsWith(QLatin1String("again")))
        QVERIFY(QDir().mkpath(path(QStringLiteral("game/data/maps"))));
    else if (change.endsWith(QLatin1String("link")))
        QVERIFY(QFile::link(
            change == QLatin1String("link") ? path(QStringLiteral("outside")) : away, inGame));
    else
        WriteFileBytes(inGame, "a file");

    const FilePlacement second = place(QStringLiteral("data/maps/b.map"), "b");
    QCOMPARE(second, placed ? FilePlacement::Renamed : FilePlacement::Failed);
    QCOMPARE(ReadFileBytes(path(QStringLiteral("game/data/maps/b.map"))),
             placed ? QByteArray("b") : QByteArray());
    QDirIterator outside(path(QStringLiteral("outside")), {QStringLiteral("b.map")}, QDir::Files,
                         QDirIterator::Subdirectories);
    QVERIFY2(!outside.hasNext(), qPrintable(outside.hasNext() ? outside.next() : QString()));
    // A body that could not be placed stays where it was, for its writer to remove.
    QCOMPARE(QFile::exists(path(QStringLiteral("game/updatefile.tmp/body"))), !placed);
}

void TestPlaceFile::swapOverTarget_data()
{
    QTest::addColumn<QString>("standing"); // what stands at the target before
    QTest::newRow("a regular file: names traded, the old one gone") << "file";
    QTest::newRow("a link to a file outside: replaced, the outside file kept") << "link";
    QTest::newRow("an empty folder: replaced") << "folder";
    QTest::newRow("nothing") << "";
}

// A big file takes its place by trading names with the old copy; whatever else stands there
// gets the plain rename, and nothing outside the game folder is touched.
void TestPlaceFile::swapOverTarget()
{
    QFETCH(QString, standing);
    const QString target = path(QStringLiteral("game/big.pak"));
    const QString outside = path(QStringLiteral("outside/keep.pak"));
    WriteFileBytes(outside, "outside");
    if (standing == QLatin1String("file"))
        WriteFileBytes(target, "old copy");
    else if (standing == QLatin1String("link"))
        QVERIFY(QFile::link(outside, target));
    else if (standing == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(target));
    const QString body = path(QStringLiteral("game/updatefile.tmp/big.pak.part"));
    WriteFileBytes(body, "new copy");

    QCOMPARE(PlaceFile(body, target, nullptr, true), FilePlacement::Renamed);
    QCOMPARE(QFileInfo(target).isSymLink(), false);
    QCOMPARE(ReadFileBytes(target), QByteArray("new copy"));
    QVERIFY(!QFileInfo::exists(body) && !QFileInfo(body).isSymLink());
    QCOMPARE(ReadFileBytes(outside), QByteArray("outside"));
    QCOMPARE(QDir(path(QStringLiteral("game/updatefile.tmp")))
                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
             QStringList());
}

QTEST_MAIN(TestPlaceFile)
#include "tst_placefile.moc"
