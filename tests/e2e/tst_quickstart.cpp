// Quick start: the real updater against nginx, twice. The first run checks an installed game
// and records what it found; between the runs the game folder, the publication or the record
// changes behind the updater's back; the second run must fetch exactly what the change calls
// for, read only what it cannot vouch for, and end with the published bytes.
#include "manifest/FileStamp.h"
#include "manifest/ScanState.h"

#include "../support/AccessWatch.h"
#include "../support/BinaryRun.h"
#include "../support/GameDirectory.h"
#include "../support/NginxServer.h"
#include "../support/TestMirror.h"
#include "../support/UpdaterLog.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/stat.h>

namespace {

const QString SuccessLine = QStringLiteral("Telechargement réussi du fichier : ");
const QString RemovedLine = QStringLiteral("Suppression du fichier obsolète : ");
// The updater's settings, log, program and work files, as a game folder may hold them.
const QStringList OwnFiles {QStringLiteral("config.ini"), QStringLiteral("LOG.TXT"),
                            QStringLiteral("zey.updater.gui"),
                            QStringLiteral("updatefile.version")};

// The relative paths that the log lines starting with `prefix` name, sorted.
QStringList Named(const QStringList &log, const QString &prefix)
{
    QStringList paths;
    for (const QString &line : log) {
        if (line.startsWith(prefix))
            paths.append(line.mid(prefix.size()));
    }
    paths.sort();
    return paths;
}

QByteArray Sha1Hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex().toUpper();
}

void SetModificationTime(const QString &path, const QDateTime &time)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(time, QFileDevice::FileModificationTime));
}

// The file's access and modification times, to the nanosecond.
struct FileTimes {
    timespec times[2];
};

FileTimes TimesOf(const QString &path)
{
    struct stat status { };
    ::stat(QFile::encodeName(path).constData(), &status);
    return {{status.st_atim, status.st_mtim}};
}

bool PutTimesBack(const QString &path, const FileTimes &times)
{
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times.times, 0) == 0;
}

} // namespace

class TestQuickStart : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void changeBehindTheUpdatersBack_data();
    void changeBehindTheUpdatersBack();
    void verifyFindsWhatTheStateHides_data();
    void verifyFindsWhatTheStateHides();

private:
    QString path(const QString &name) const { return root->filePath(name); }
    QString game(const QString &name = QString()) const
    {
        return path(QStringLiteral("work/game/") + name);
    }
    QString statePath() const { return game(ScanState::FileName); }
    QString folderIdentity() const { return QDir::cleanPath(game()); }
    void publish() { PublishMirror(path(QStringLiteral("mirror")), published); }
    // Runs the updater to its end and returns its log of that run.
    QStringList runUpdater(const QStringList &arguments = {});
    // Runs the updater until it has given a file up and written its state; its message box
    // would wait for a player, so the run is ended there.
    void runUntilGivenUp();
    ScanState loadState() const;
    void rewriteState(const std::function<void(ScanState &)> &change, const QString &identity);

    std::unique_ptr<QTemporaryDir> root;
    NginxServer nginx;
    QMap<QString, QByteArray> published;
};

void TestQuickStart::init()
{
    root = std::make_unique<QTemporaryDir>();
    QVERIFY(root->isValid());
    QVERIFY(OpenToNginx(root->path()));
    for (const char *folder : {"mirror", "nginx", "work/game", "tmp", "runtime"})
        QVERIFY(QDir().mkpath(path(QLatin1String(folder))));
    QVERIFY(QFile::setPermissions(path(QStringLiteral("runtime")),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    published = {
        {QStringLiteral("a.dat"), "alpha bytes"},
        {QStringLiteral("b.dat"), "bravo bytes"},
        {QStringLiteral("old.dat"), "soon obsolete"},
        {QStringLiteral("data/c.dat"), "charlie bytes"},
    };
    publish();
    NginxSite site;
    site.port = FreeLoopbackPorts(1).first();
    site.root = path(QStringLiteral("mirror"));
    QVERIFY(nginx.start(QStringLiteral(ZEY_NGINX), path(QStringLiteral("nginx")), {site}));
    WriteTestConfig(path(QStringLiteral("work/config.ini")),
                    {QStringLiteral("http://127.0.0.1:%1").arg(site.port)},
                    QStringLiteral("TransferTimeout=10\n"));
    WriteStartGameScript(path(QStringLiteral("work/start-game.sh")), "true");

    // An installed game: the first run reads every file and records it.
    for (auto it = published.cbegin(); it != published.cend(); ++it)
        WriteFileBytes(game(it.key()), it.value());
    QCOMPARE(Named(runUpdater(), SuccessLine), QStringList());
    QCOMPARE(loadState().size(), published.size());
    // A run that ends with the game leaves nothing of its own in the temporary folder, however
    // quickly it ends.
    QCOMPARE(QDir(path(QStringLiteral("tmp")))
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList());
}

void TestQuickStart::cleanup()
{
    nginx.stop();
    root.reset();
}

QStringList TestQuickStart::runUpdater(const QStringList &arguments)
{
    QFile::remove(path(QStringLiteral("work/log.txt")));
    QProcessEnvironment environment = OffscreenEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), path(QStringLiteral("tmp")));
    // Else Qt makes a runtime folder of its own in TMPDIR.
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("runtime")));
    const BinaryRun run = RunBinary(QStringLiteral(ZEY_UPDATER_EXE), arguments, 60000,
                                    path(QStringLiteral("work")), environment);
    if (run.exitCode != 0)
        qWarning("updater exit code %d: %s", run.exitCode, qPrintable(run.err));
    return WithoutBuiltinManifestFailures(ReadLogLines(path(QStringLiteral("work/log.txt"))));
}

void TestQuickStart::runUntilGivenUp()
{
    QFile::remove(path(QStringLiteral("work/log.txt")));
    const FileStamp before = StampOfPath(statePath());
    QProcess updater;
    updater.setWorkingDirectory(path(QStringLiteral("work")));
    updater.setProcessEnvironment(OffscreenEnvironment());
    updater.start(QStringLiteral(ZEY_UPDATER_EXE), {});
    const bool givenUp = QTest::qWaitFor(
        [&] {
            return !ReadLogLines(path(QStringLiteral("work/log.txt")))
                        .filter(QStringLiteral("Mise à jour incomplète"))
                        .isEmpty()
                && StampOfPath(statePath()) != before;
        },
        30000);
    updater.kill();
    updater.waitForFinished();
    QVERIFY2(givenUp, "no file given up, or no state written");
}

// The state as the updater left it, read from a copy dated an hour ahead, so that none of its
// records is too recent to be trusted.
ScanState TestQuickStart::loadState() const
{
    const QString copy = path(QStringLiteral("state copy"));
    QFile::remove(copy);
    QFile::copy(statePath(), copy);
    SetModificationTime(copy, QDateTime::currentDateTimeUtc().addSecs(3600));
    ScanState state;
    state.Load(copy, folderIdentity(), 1 << 20);
    return state;
}

// Writes the state again, as the updater would, after `change`, for the folder `identity`,
// dated after every change that the test makes.
void TestQuickStart::rewriteState(const std::function<void(ScanState &)> &change,
                                  const QString &identity)
{
    ScanState state = loadState();
    QVERIFY(!state.isEmpty());
    change(state);
    QVERIFY(state.Save(statePath(), identity));
    SetModificationTime(statePath(), QDateTime::currentDateTimeUtc().addSecs(3600));
}

void TestQuickStart::changeBehindTheUpdatersBack_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("fetched");
    QTest::addColumn<QStringList>("removed");
    QTest::addColumn<bool>("readsAll"); // every file of the game read anew

    const QStringList none;
    const QStringList a {QStringLiteral("a.dat")};
    QTest::newRow("nothing") << "" << none << none << false;
    QTest::newRow("bytes changed, same size") << "rewrite" << a << none << false;
    QTest::newRow("bytes changed, modification time put back")
        << "rewrite, utime" << a << none << false;
    QTest::newRow("replaced by another of the same size and time")
        << "replace" << a << none << false;
    QTest::newRow("deleted") << "delete" << a << none << false;
    QTest::newRow("made a directory") << "directory" << a << none << false;
    QTest::newRow("truncated") << "truncate" << a << none << false;
    QTest::newRow("a new file in the manifest")
        << "publish new" << QStringList {QStringLiteral("new.dat")} << none << false;
    QTest::newRow("Key changed for an unchanged file") << "publish a" << a << none << false;
    QTest::newRow("state damaged") << "state damaged" << none << none << true;
    QTest::newRow("state empty") << "state empty" << none << none << true;
    QTest::newRow("state of another version") << "state version" << none << none << true;
    QTest::newRow("state of another game folder") << "state folder" << none << none << true;
    QTest::newRow("state listing .. paths") << "state dots" << none << none << false;
    QTest::newRow("a file dropped from the manifest")
        << "publish without old" << none << QStringList {QStringLiteral("old.dat")} << false;
    QTest::newRow("a player's file never listed") << "player file" << none << none << false;
    // The player's own bytes at a listed path, hashed but never replaced (its download
    // failed), are still the player's when a later manifest drops the path.
    QTest::newRow("a player's file the download never replaced, then dropped")
        << "unfetched, then dropped" << none << none << false;
    // A manifest once listed them; the next one does not. They are the updater's, not the game's.
    QTest::newRow("the updater's own files recorded, then dropped")
        << "state own files" << none << none << false;
    // On Linux these are two files: the old spelling goes.
    QTest::newRow("a file renamed only by letter case")
        << "publish B.dat" << QStringList {QStringLiteral("B.dat")}
        << QStringList {QStringLiteral("b.dat")} << false;
}

void TestQuickStart::changeBehindTheUpdatersBack()
{
    QFETCH(QString, change);
    QFETCH(QStringList, fetched);
    QFETCH(QStringList, removed);
    QFETCH(bool, readsAll);

    const QString a = game(QStringLiteral("a.dat"));
    const FileTimes aTimes = TimesOf(a);
    if (change.startsWith(QLatin1String("rewrite"))) {
        WriteFileBytes(a, "ALPHA BYTES");
        if (change.endsWith(QLatin1String("utime")))
            QVERIFY(PutTimesBack(a, aTimes));
    } else if (change == QLatin1String("replace")) {
        const QString other = a + QStringLiteral(".x");
        WriteFileBytes(other, "ALPHA BYTES");
        QVERIFY(PutTimesBack(other, aTimes));
        QVERIFY(::rename(QFile::encodeName(other).constData(), QFile::encodeName(a).constData())
                == 0);
    } else if (change == QLatin1String("delete")) {
        QVERIFY(QFile::remove(a));
    } else if (change == QLatin1String("directory")) {
        QVERIFY(QFile::remove(a));
        QVERIFY(QDir().mkdir(a));
    } else if (change == QLatin1String("truncate")) {
        QVERIFY(QFile::resize(a, 5));
    } else if (change == QLatin1String("publish new")) {
        published.insert(QStringLiteral("new.dat"), "new bytes");
    } else if (change == QLatin1String("publish a")) {
        published.insert(QStringLiteral("a.dat"), "alpha bytes, version 2");
    } else if (change == QLatin1String("publish without old")) {
        published.remove(QStringLiteral("old.dat"));
    } else if (change == QLatin1String("unfetched, then dropped")) {
        WriteFileBytes(game(QStringLiteral("old.dat")), "my own settings");
        QVERIFY(QFile::remove(path(QStringLiteral("mirror/update/files/old.dat"))));
        runUntilGivenUp();
        published.remove(QStringLiteral("old.dat"));
        publish();
    } else if (change == QLatin1String("state own files")) {
        rewriteState(
            [&](ScanState &state) {
                for (const QString &name : OwnFiles) {
                    WriteFileBytes(game(name), "the updater's");
                    state.Record(name, StampOfPath(game(name)), Sha1Hex("the updater's"));
                }
            },
            folderIdentity());
    } else if (change == QLatin1String("publish B.dat")) {
        published.insert(QStringLiteral("B.dat"), published.take(QStringLiteral("b.dat")));
    } else if (change == QLatin1String("player file")) {
        WriteFileBytes(game(QStringLiteral("saves/slot1.sav")), "the player's game");
        WriteFileBytes(game(QStringLiteral("notes.txt")), "the player's notes");
    } else if (change == QLatin1String("state damaged")) {
        QByteArray bytes = ReadFileBytes(statePath());
        bytes[bytes.indexOf("old.dat") + 1] = 'L';
        WriteFileBytes(statePath(), bytes);
    } else if (change == QLatin1String("state empty")) {
        WriteFileBytes(statePath(), QByteArray());
    } else if (change == QLatin1String("state version")) {
        WriteFileBytes(statePath(),
                       ReadFileBytes(statePath()).replace("scan state 1", "scan state 2"));
    } else if (change == QLatin1String("state folder")) {
        rewriteState([](ScanState &) {}, path(QStringLiteral("other/game")));
    } else if (change == QLatin1String("state dots")) {
        // A file outside the game folder that no manifest lists: it must stay.
        const QString outside = path(QStringLiteral("work/outside.dat"));
        WriteFileBytes(outside, "not the game's");
        rewriteState(
            [&](ScanState &state) {
                state.Record(QStringLiteral("../outside.dat"), StampOfPath(outside),
                             Sha1Hex("not the game's"));
                state.Record(QStringLiteral("data/../../outside.dat"), StampOfPath(outside),
                             Sha1Hex("not the game's"));
            },
            folderIdentity());
    }
    if (change.startsWith(QLatin1String("publish")))
        publish();
    QMap<QString, QByteArray> expected = published;
    if (change == QLatin1String("player file")) {
        expected.insert(QStringLiteral("saves/slot1.sav"), "the player's game");
        expected.insert(QStringLiteral("notes.txt"), "the player's notes");
    } else if (change == QLatin1String("unfetched, then dropped")) {
        expected.insert(QStringLiteral("old.dat"), "my own settings");
    } else if (change == QLatin1String("state own files")) {
        for (const QString &name : OwnFiles)
            expected.insert(name, "the updater's");
    }

    AccessWatch watch(game());
    QVERIFY(watch.Working());
    const QStringList log = runUpdater();
    const QStringList read = watch.Touched();
    QCOMPARE(Named(log, SuccessLine), fetched);
    QCOMPARE(Named(log, RemovedLine), removed);
    QCOMPARE(GameFiles(game()), expected);
    if (change == QLatin1String("state dots"))
        QCOMPARE(ReadFileBytes(path(QStringLiteral("work/outside.dat"))),
                 QByteArray("not the game's"));

    // A file that nothing changed is read only when the state cannot vouch for it.
    if (!published.contains(QStringLiteral("B.dat")))
        QCOMPARE(read.contains(QStringLiteral("b.dat")), readsAll);
    if (change.isEmpty())
        QVERIFY(!read.contains(QStringLiteral("a.dat")));

    // The new state vouches for every published file.
    const ScanState state = loadState();
    QCOMPARE(state.size(), published.size());
    for (auto it = published.cbegin(); it != published.cend(); ++it)
        QVERIFY2(state.IsUpToDate(it.key(), StampOfPath(game(it.key())),
                                  QString::fromLatin1(Sha1Hex(it.value()))),
                 qPrintable(it.key()));
}

void TestQuickStart::verifyFindsWhatTheStateHides_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QStringList>("fetched");

    const QStringList a {QStringLiteral("a.dat")};
    QTest::newRow("plain start believes the state") << QStringList() << "" << QStringList();
    QTest::newRow("--verify") << QStringList {QStringLiteral("--verify")} << "" << a;
    QTest::newRow("VerifyAllFiles=true") << QStringList() << "VerifyAllFiles=true\n" << a;
    QTest::newRow("VerifyAllFiles=false") << QStringList() << "VerifyAllFiles=false\n"
                                          << QStringList();
}

// The state is made to lie: it vouches for a file whose bytes changed since.
void TestQuickStart::verifyFindsWhatTheStateHides()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, setting);
    QFETCH(QStringList, fetched);

    const QString a = game(QStringLiteral("a.dat"));
    WriteFileBytes(a, "ALPHA BYTES");
    rewriteState(
        [&](ScanState &state) {
            state.Record(QStringLiteral("a.dat"), StampOfPath(a), Sha1Hex("alpha bytes"));
        },
        folderIdentity());
    if (!setting.isEmpty()) {
        QFile config(path(QStringLiteral("work/config.ini")));
        QVERIFY(config.open(QIODevice::Append));
        config.write(setting.toUtf8());
    }

    QCOMPARE(Named(runUpdater(arguments), SuccessLine), fetched);
    if (!fetched.isEmpty())
        QCOMPARE(GameFiles(game()), published);
}

QTEST_GUILESS_MAIN(TestQuickStart)
#include "tst_quickstart.moc"
