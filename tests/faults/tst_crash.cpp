// The real updater killed (SIGKILL) at random points of a large update, several times over,
// then run to its end: after every kill each game file holds its old or its new content, and
// the last run completes the update.
#include "../support/GameDirectory.h"
#include "../support/LoopbackServer.h"
#include "../support/TestMirror.h"
#include "../support/UpdaterLog.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

QByteArray Content(const char *kind, int index, int size)
{
    QByteArray line = QByteArray(kind) + ' ' + QByteArray::number(index) + '\n';
    return line.repeated(size / line.size() + 1).left(size);
}

} // namespace

class TestCrash : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void killedUpdatesLeaveOldOrNewFiles_data();
    void killedUpdatesLeaveOldOrNewFiles();

private:
    QString path(const QString &name) const { return root->filePath(name); }
    QString game(const QString &name = QString()) const
    {
        return path(QStringLiteral("work/game/") + name);
    }
    void startUpdater(QProcess &updater);
    int successLines() const;
    int filesToFetch() const;
    // Every file of the game directory that is neither the old nor the new content of a
    // published file, as "path: why".
    QStringList damagedFiles() const;

    std::unique_ptr<QTemporaryDir> root;
    std::unique_ptr<LoopbackServer> server;
    QMap<QString, QByteArray> published;
    QMap<QString, QByteArray> installed;
};

void TestCrash::init()
{
    root = std::make_unique<QTemporaryDir>();
    QVERIFY(root->isValid());
    published.clear();
    installed.clear();
    // Two big files first (a kill lands in mid-transfer), then many small ones (a kill lands
    // between files, in a commit or in the scan).
    for (int i = 0; i < 2; ++i) {
        const QString name = QStringLiteral("big/b%1.dat").arg(i);
        published.insert(name, Content("new big", i, 24 << 20));
        installed.insert(name, Content("old big", i, 20 << 20));
    }
    // One that is new and big enough to come in ranges when several files are in flight: a
    // kill lands while its ranges run, and the next run goes on from the stretches they kept.
    published.insert(QStringLiteral("big/ranged.dat"), Content("new ranged", 0, (64 << 20) + 4103));
    for (int i = 0; i < 80; ++i) {
        const QString name = QStringLiteral("pack/f%1.dat").arg(i, 2, 10, QLatin1Char('0'));
        published.insert(name, Content("new", i, 256 << 10));
        if (i % 4 != 0) // every fourth file is missing from the old installation
            installed.insert(name, Content("old", i, (128 << 10) + i));
    }
    server = std::make_unique<LoopbackServer>();
    QVERIFY(server->start());
    PublishMirror(server->mirror(), published);
    // Ranges answered, so that a run after a kill asks for the rest of a big file.
    server->setRules({{QStringLiteral("/*"),
                       QJsonObject {{QStringLiteral("action"), QStringLiteral("ranges")}}}});
    for (auto it = installed.cbegin(); it != installed.cend(); ++it)
        WriteFileBytes(game(it.key()), it.value());
    WriteStartGameScript(path(QStringLiteral("work/start-game.sh")),
                         "echo started > game-started.txt");
}

void TestCrash::cleanup()
{
    server.reset();
    root.reset();
}

void TestCrash::startUpdater(QProcess &updater)
{
    updater.setWorkingDirectory(path(QStringLiteral("work")));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    updater.setProcessEnvironment(environment);
    updater.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    updater.start(QStringLiteral(ZEY_UPDATER_EXE), {});
}

int TestCrash::successLines() const
{
    return ReadFileBytes(path(QStringLiteral("work/log.txt")))
        .count(Expected::SuccessLine.toLatin1());
}

int TestCrash::filesToFetch() const
{
    int count = 0;
    for (auto it = published.cbegin(); it != published.cend(); ++it)
        count += ReadFileBytes(game(it.key())) != it.value() ? 1 : 0;
    return count;
}

QStringList TestCrash::damagedFiles() const
{
    QStringList damaged;
    QDirIterator it(game(), QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString name = QDir(game()).relativeFilePath(it.next());
        // The manifest's own files are written afresh by every run.
        if (name == QLatin1String("updatefile.comp") || name == QLatin1String("updatefile.xml"))
            continue;
        // A kill leaves the body in flight in the updater's temporary folder; the next run
        // removes it or, for a big file, goes on from it (the completing run must leave
        // none). What it holds never outgrows the file it becomes.
        if (name.startsWith(QLatin1String("updatefile.tmp/"))) {
            if (QFileInfo(it.filePath()).size() > (64 << 20) + 4103)
                damaged << name + QStringLiteral(": larger than any published file");
            continue;
        }
        // The updater's record of the game folder, and the new one that a kill may leave
        // beside it while written under a name of its own: the next save sweeps it.
        if (name == QLatin1String("updatefile.state")
            || name.startsWith(QLatin1String("updatefile.state.")))
            continue;
        if (!published.contains(name)) {
            damaged << name + QStringLiteral(": left behind");
            continue;
        }
        const QByteArray bytes = ReadFileBytes(game(name));
        if (bytes != published.value(name)
            && !(installed.contains(name) && bytes == installed.value(name)))
            damaged << name + QStringLiteral(": neither old nor new (%1 bytes)").arg(bytes.size());
    }
    for (auto it = installed.cbegin(); it != installed.cend(); ++it) {
        if (!QFile::exists(game(it.key())))
            damaged << it.key() + QStringLiteral(": lost");
    }
    return damaged;
}

void TestCrash::killedUpdatesLeaveOldOrNewFiles_data()
{
    QTest::addColumn<int>("parallel");
    QTest::newRow("one file at a time") << 1;
    // Bodies are then written and placed by threads of their own.
    QTest::newRow("eight in flight") << 8;
}

void TestCrash::killedUpdatesLeaveOldOrNewFiles()
{
    QFETCH(int, parallel);
    // Runs after a kill go on from the partial files.
    WriteTestConfig(
        path(QStringLiteral("work/config.ini")), {server->base(1)},
        QStringLiteral("TransferTimeout=10\nBigFileUpdates=true\nParallelTransfers=%1\n")
            .arg(parallel));
    const quint32 seed = qEnvironmentVariableIsSet("ZEY_CRASH_SEED")
        ? quint32(qEnvironmentVariableIntValue("ZEY_CRASH_SEED"))
        : QRandomGenerator::global()->generate();
    qInfo("seed %u (set ZEY_CRASH_SEED to replay)", seed);
    QRandomGenerator random(seed);

    const int kills = 8;
    int killed = 0;
    for (int run = 0; run < kills; ++run) {
        // A run that got everything done leaves nothing to interrupt: back to the old files.
        if (filesToFetch() == 0) {
            for (auto it = installed.cbegin(); it != installed.cend(); ++it)
                WriteFileBytes(game(it.key()), it.value());
        }
        // Kill once the log shows `after` more finished files (up to a third of what is left),
        // a few milliseconds later; the first run dies before any file is done (manifest,
        // unpacking or the scan).
        const int after = run == 0 ? 0 : random.bounded(filesToFetch() / 3 + 1);
        const int extraMs = random.bounded(run == 0 ? 150 : 25);
        const int doneBefore = successLines();
        QProcess updater;
        startUpdater(updater);
        QVERIFY(updater.waitForStarted(5000));
        QElapsedTimer clock;
        clock.start();
        while (updater.state() == QProcess::Running && successLines() - doneBefore < after
               && clock.elapsed() < 60000)
            QTest::qWait(2);
        QTest::qWait(extraMs);
        const bool wasRunning = updater.state() == QProcess::Running;
        updater.kill();
        updater.waitForFinished(5000);
        killed += wasRunning ? 1 : 0;
        qInfo("run %d: killed %s after %lld ms, %d files done so far", run + 1,
              wasRunning ? "in mid-update" : "too late, it had ended", clock.elapsed(),
              successLines());
        const QStringList damaged = damagedFiles();
        QVERIFY2(damaged.isEmpty(), qPrintable(damaged.join(QLatin1Char('\n'))));
    }
    QVERIFY2(killed >= kills / 2, "the kills came too late to test anything");

    QProcess updater;
    startUpdater(updater);
    QVERIFY2(updater.waitForFinished(120000), "the updater hung");
    QCOMPARE(updater.exitCode(), 0);
    QVERIFY(QTest::qWaitFor(
        [&] { return QFile::exists(path(QStringLiteral("work/game-started.txt"))); }, 3000));
    const QMap<QString, QByteArray> tree = GameFiles(game());
    QCOMPARE(tree.keys(), published.keys());
    QVERIFY2(tree == published, "the completing run left a file with other content");
    QVERIFY2(!QFileInfo::exists(game(QStringLiteral("updatefile.tmp"))),
             "the completing run left partial files");
}

QTEST_GUILESS_MAIN(TestCrash)
#include "tst_crash.moc"
