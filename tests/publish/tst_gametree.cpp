// The game folder changed by someone else between the walk and the copy: what the walk saw is
// published, or nothing is.

#include "../support/TestMirror.h"
#include "publish/ExclusionList.h"
#include "publish/GameTree.h"
#include "publish/MirrorLayout.h"
#include "publish/MirrorPublisher.h"
#include "publish/ProgressBar.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

class GameTreeTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void changedAfterTheWalk_data();
    void changedAfterTheWalk();

private:
    QString path(const QString &name) const { return work->filePath(name); }

    std::unique_ptr<QTemporaryDir> work;
};

void GameTreeTest::init()
{
    work = std::make_unique<QTemporaryDir>();
    QVERIFY(work->isValid());
    WriteFileBytes(path("game/data/a.dat"), "game data");
    WriteFileBytes(path("game/b.dat"), "more game data");
    // A file of another user, readable by the tool only.
    WriteFileBytes(path("outside/secret.dat"), "secret");
    QVERIFY(QFile::setPermissions(path("outside/secret.dat"), QFile::ReadOwner));
}

void GameTreeTest::changedAfterTheWalk_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("published");

    QTest::newRow("file swapped for a link outside")
        << "link data/a.dat outside/secret.dat" << false;
    QTest::newRow("file swapped for a link inside") << "link data/a.dat game/b.dat" << false;
    QTest::newRow("file swapped for a pipe") << "pipe data/a.dat" << false;
    QTest::newRow("file replaced by another") << "replace data/a.dat" << false;
    // The folder was opened by the walk: its files are read from there, wherever it went.
    QTest::newRow("folder swapped for a link outside") << "link data outside" << true;
}

void GameTreeTest::changedAfterTheWalk()
{
    QFETCH(QString, change);
    QFETCH(bool, published);
    ExclusionList exclusions;
    GameTree tree;
    QVERIFY(tree.Walk(path("game"), exclusions));
    QCOMPARE(tree.problems(), QStringList());

    const QStringList words = change.split(' ');
    const QString entry = path("game/" + words[1]);
    QVERIFY(QFile::rename(entry, path("moved")));
    if (words[0] == "link")
        QVERIFY(QFile::link(path(words[2]), entry));
    else if (words[0] == "pipe")
        QCOMPARE(mkfifo(QFile::encodeName(entry).constData(), 0644), 0);
    else
        WriteFileBytes(entry, "other data");

    MirrorLayout layout;
    QString error;
    QVERIFY(layout.Set(path("mirror"), MirrorLayout::DefaultManifestPath(),
                       MirrorLayout::DefaultFilesPath(), &error));
    ProgressBar progress(false);
    MirrorPublisher publisher(layout, progress);
    QCOMPARE(publisher.Publish(tree), published);
    if (!published) {
        QVERIFY2(publisher.errorString().contains(path("game/data/a.dat")
                                                  + ": changed while it was being published"),
                 qPrintable(publisher.errorString()));
        QVERIFY(!QFileInfo::exists(path("mirror")));
        return;
    }
    QCOMPARE(ReadFileBytes(path("mirror/update/files/data/a.dat")), QByteArray("game data"));
    QVERIFY(!QFileInfo::exists(path("mirror/update/files/data/secret.dat")));
}

QTEST_GUILESS_MAIN(GameTreeTest)
#include "tst_gametree.moc"
