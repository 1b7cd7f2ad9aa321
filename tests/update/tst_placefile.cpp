#include "update/PlaceFile.h"

#include "../support/TestMirror.h"

#include <QDir>
#include <QFile>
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
    QTest::addColumn<bool>("placed");
    QTest::newRow("removed and made again") << "again" << true;
    QTest::newRow("replaced by a link to a folder outside") << "link" << false;
    QTest::newRow("replaced by a file") << "file" << false;
}

void TestPlaceFile::folderChangedDuringRun()
{
    QFETCH(QString, change);
    QFETCH(bool, placed);
    QCOMPARE(place(QStringLiteral("data/maps/a.map"), "a"), FilePlacement::Renamed);
    QVERIFY(QDir(path(QStringLiteral("game/data"))).removeRecursively());
    if (change == QLatin1String("again"))
        QVERIFY(QDir().mkpath(path(QStringLiteral("game/data/maps"))));
    else if (change == QLatin1String("link"))
        QVERIFY(QFile::link(path(QStringLiteral("outside")), path(QStringLiteral("game/data"))));
    else
        WriteFileBytes(path(QStringLiteral("game/data")), "a file");

    const FilePlacement second = place(QStringLiteral("data/maps/b.map"), "b");
    QCOMPARE(second, placed ? FilePlacement::Renamed : FilePlacement::Failed);
    QCOMPARE(ReadFileBytes(path(QStringLiteral("game/data/maps/b.map"))),
             placed ? QByteArray("b") : QByteArray());
    QCOMPARE(
        QDir(path(QStringLiteral("outside"))).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
        QStringList());
    // A body that could not be placed stays where it was, for its writer to remove.
    QCOMPARE(QFile::exists(path(QStringLiteral("game/updatefile.tmp/body"))), !placed);
}

QTEST_MAIN(TestPlaceFile)
#include "tst_placefile.moc"
