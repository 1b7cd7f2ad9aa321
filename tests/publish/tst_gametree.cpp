// The game folder changed by someone else between the walk and the copy: what the walk saw is
// published, or nothing is. The folder being built in MIRROR_DIR swapped for a link: nothing
// outside it is written, changed or removed.

#include "../support/TestMirror.h"
#include "publish/ExclusionList.h"
#include "publish/GameTree.h"
#include "publish/MirrorLayout.h"
#include "publish/MirrorPublisher.h"
#include "publish/ProgressBar.h"
#include "publish/StagingTree.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>
#include <sys/stat.h>

class GameTreeTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void changedAfterTheWalk_data();
    void changedAfterTheWalk();
    void stagingFolderSwappedForALink();
    void manyFoldersWithFewHandles();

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
    // The folder is opened again for its files, without following a link, and must be the one
    // the walk saw.
    QTest::newRow("folder swapped for a link outside") << "link data outside" << false;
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

void GameTreeTest::stagingFolderSwappedForALink()
{
    QVERIFY(QDir().mkpath(path("mirror")));
    {
        StagingTree staging;
        QString error;
        QVERIFY2(staging.Create(path("mirror/.update.publish-XXXXXX"), &error), qPrintable(error));
        QVERIFY(staging.WriteFile("files/a.dat", "first", &error));
        QVERIFY(QFile::rename(staging.path(), path("mirror/taken")));
        QVERIFY(QFile::link(path("outside"), staging.path()));

        QVERIFY2(staging.WriteFile("files/data/b.dat", "second", &error), qPrintable(error));
        QVERIFY2(staging.WriteFile("updatefile.comp", "third", &error), qPrintable(error));
        QCOMPARE(ReadFileBytes(path("mirror/taken/files/data/b.dat")), QByteArray("second"));
        QCOMPARE(ReadFileBytes(path("mirror/taken/updatefile.comp")), QByteArray("third"));
        QCOMPARE(QFileInfo(path("mirror/taken/files/data/b.dat")).permissions() & QFile::ReadOther,
                 QFile::ReadOther);
        // Never over an entry that is there already.
        QVERIFY(!staging.WriteFile("files/a.dat", "again", &error));
        QCOMPARE(ReadFileBytes(path("mirror/taken/files/a.dat")), QByteArray("first"));
        // What someone else put in the folder is removed itself, never what it leads to.
        QVERIFY(QFile::link(path("outside"), path("mirror/taken/files/elsewhere")));
        QVERIFY(RemoveTree(path("mirror/taken")));
    } // the staging tree goes: its path holds a link to outside now

    QVERIFY(!QFileInfo::exists(path("mirror/taken")));
    QCOMPARE(QDir(path("mirror"))
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System),
             QStringList());
    QCOMPARE(QDir(path("outside")).entryList(QDir::Files), QStringList {"secret.dat"});
    QCOMPARE(ReadFileBytes(path("outside/secret.dat")), QByteArray("secret"));
    QCOMPARE(QFileInfo(path("outside/secret.dat")).permissions()
                 & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
             QFile::ReadOwner);
}

void GameTreeTest::manyFoldersWithFewHandles()
{
    // Far more folders than handles: only the way to the folder at hand may stay open.
    for (int i = 0; i < 20; ++i)
        for (int j = 0; j < 10; ++j)
            WriteFileBytes(path(QStringLiteral("game/d%1/e%2/f.dat").arg(i).arg(j)), "data");
    rlimit saved {};
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = 64;
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &low), 0);

    ExclusionList exclusions;
    GameTree tree;
    const bool walked = tree.Walk(path("game"), exclusions);
    MirrorLayout layout;
    QString error;
    layout.Set(path("mirror"), MirrorLayout::DefaultManifestPath(),
               MirrorLayout::DefaultFilesPath(), &error);
    ProgressBar progress(false);
    MirrorPublisher publisher(layout, progress);
    const bool published = walked && tree.problems().isEmpty() && publisher.Publish(tree);
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &saved), 0);

    QCOMPARE(tree.problems(), QStringList());
    QVERIFY2(published, qPrintable(publisher.errorString()));
    QCOMPARE(tree.fileCount(), 202);
    QCOMPARE(ReadFileBytes(path("mirror/update/files/d19/e9/f.dat")), QByteArray("data"));
}

QTEST_GUILESS_MAIN(GameTreeTest)
#include "tst_gametree.moc"
