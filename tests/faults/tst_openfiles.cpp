// The real updater under a low limit of open files, with many files in flight, against a
// mirror whose every file answer redirects through 40 ports that all keep their connections
// open: it must neither crash nor end without the game, and bring every file.
#include "../support/BinaryRun.h"
#include "../support/GameDirectory.h"
#include "../support/NginxServer.h"
#include "../support/TestMirror.h"
#include "../support/UpdaterLog.h"
#include "update/ExitStatus.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

constexpr int ChainLength = 40;
constexpr int GameFileCount = 300;

} // namespace

class TestOpenFiles : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void lowLimitEndsWithTheGame_data();
    void lowLimitEndsWithTheGame();
    void limitTooLowForToolkitEndsClearly();

private:
    QString path(const QString &name) const { return root->filePath(name); }

    QString prlimit;
    std::unique_ptr<QTemporaryDir> root;
    NginxServer nginx;
    QMap<QString, QByteArray> published;
    QString firstServer;
};

void TestOpenFiles::initTestCase()
{
    prlimit = QStandardPaths::findExecutable(QStringLiteral("prlimit"));
    if (prlimit.isEmpty())
        QSKIP("util-linux's prlimit is not installed");
}

void TestOpenFiles::init()
{
    root = std::make_unique<QTemporaryDir>();
    QVERIFY(root->isValid());
    QVERIFY(OpenToNginx(root->path()));
    published.clear();
    for (int i = 0; i < GameFileCount; ++i)
        published.insert(QStringLiteral("data/d%1/f%2.dat").arg(i % 7).arg(i),
                         QByteArray::number(i).repeated(200 + 37 * i));
    PublishMirror(path(QStringLiteral("mirror")), published);
    QVERIFY(OpenToNginx(path(QStringLiteral("mirror"))));

    // The manifest comes from the first port; every file request walks the whole chain before
    // the last port sends it to the one that serves it. Every port keeps its connections.
    const QList<quint16> ports = FreeLoopbackPorts(ChainLength + 1);
    QList<NginxSite> sites;
    for (int i = 0; i <= ChainLength; ++i) {
        NginxSite site;
        site.port = ports[i];
        site.root = path(QStringLiteral("mirror"));
        site.extra = "    keepalive_timeout 300s;\n    keepalive_requests 100000;\n";
        if (i > 0) {
            const quint16 next = i == ChainLength ? ports[0] : ports[i + 1];
            site.extra += "    location /update/files/ { return 302 http://127.0.0.1:"
                + QByteArray::number(next) + "$request_uri; }\n";
        }
        sites << site;
    }
    firstServer = QStringLiteral("http://127.0.0.1:%1").arg(ports[1]);
    QVERIFY(QDir().mkpath(path(QStringLiteral("nginx"))));
    nginx.setWorkerConnections(4096);
    QVERIFY(nginx.start(QStringLiteral(ZEY_NGINX), path(QStringLiteral("nginx")), sites));

    QVERIFY(QDir().mkpath(path(QStringLiteral("work/game"))));
    WriteStartGameScript(path(QStringLiteral("work/start-game.sh")),
                         "echo started > game-started.txt");
    WriteTestConfig(path(QStringLiteral("work/config.ini")), {firstServer},
                    QStringLiteral("ParallelTransfers=32\nTransferTimeout=10\n"));
}

void TestOpenFiles::cleanup()
{
    nginx.stop();
    root.reset();
}

void TestOpenFiles::lowLimitEndsWithTheGame_data()
{
    QTest::addColumn<int>("soft");
    QTest::addColumn<int>("hard");
    // Whether the run has to hold fewer files in flight than it was asked for.
    QTest::addColumn<bool>("bounded");
    // 64 connections alone would take every descriptor.
    QTest::newRow("64, not to be raised") << 64 << 64 << true;
    QTest::newRow("40, not to be raised") << 40 << 40 << true;
    QTest::newRow("64, raised at start") << 64 << 4096 << false;
}

void TestOpenFiles::lowLimitEndsWithTheGame()
{
    QFETCH(int, soft);
    QFETCH(int, hard);
    QFETCH(bool, bounded);
    const BinaryRun run = RunBinary(prlimit,
                                    {QStringLiteral("--nofile=%1:%2").arg(soft).arg(hard),
                                     QStringLiteral("--"), QStringLiteral(ZEY_UPDATER_EXE)},
                                    120000, path(QStringLiteral("work")), OffscreenEnvironment());
    const QStringList log = ReadLogLines(path(QStringLiteral("work/log.txt")));
    QVERIFY2(run.exitCode == 0,
             qPrintable(QStringLiteral("exit %1 (-1: crashed or hung): %2\nlog ends with:\n%3")
                            .arg(run.exitCode)
                            .arg(run.err, log.mid(log.size() - 10).join(QLatin1Char('\n')))));
    QVERIFY(QFile::exists(path(QStringLiteral("work/game-started.txt"))));
    QVERIFY2(GameFiles(path(QStringLiteral("work/game"))) == published,
             "a game file is missing or differs");
    const bool limited = std::any_of(log.cbegin(), log.cend(), [](const QString &line) {
        return line.startsWith(Expected::TransfersLimitedLine);
    });
    QCOMPARE(limited, bounded);
}

// Below what the toolkit needs, GLib would abort part-way through: the run ends at once with a
// status and a line of its own, nothing fetched.
void TestOpenFiles::limitTooLowForToolkitEndsClearly()
{
    const BinaryRun run = RunBinary(
        prlimit,
        {QStringLiteral("--nofile=12:12"), QStringLiteral("--"), QStringLiteral(ZEY_UPDATER_EXE)},
        30000, path(QStringLiteral("work")), OffscreenEnvironment());
    QCOMPARE(run.exitCode, int(ExitStatus::TooFewOpenFiles));
    const QString line = QStringLiteral("Trop peu de fichiers ouverts permis par le système");
    QVERIFY2(run.err.contains(line), qPrintable(run.err));
    QCOMPARE(ReadLogLines(path(QStringLiteral("work/log.txt"))).filter(line).size(), 1);
    QVERIFY(!QFile::exists(path(QStringLiteral("work/game-started.txt"))));
    QVERIFY(GameFiles(path(QStringLiteral("work/game"))).isEmpty());
}

QTEST_GUILESS_MAIN(TestOpenFiles)
#include "tst_openfiles.moc"
