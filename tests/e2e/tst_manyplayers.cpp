// Many players at once: 50 real updaters (offscreen, eight files in flight each) start at the
// same moment against one nginx that holds at most 200 connections, each with a stale copy
// of its own of a 200-file game. Every one must end with the published game and exit 0.
#include "../support/BinaryRun.h"
#include "../support/GameDirectory.h"
#include "../support/NginxServer.h"
#include "../support/TestMirror.h"
#include "../support/UpdaterLog.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

namespace {

// Fifty players with eight transfers each can ask for 50 x 8 = 400 connections at once, twice what
// the server may hold. That excess is the point of the test: raising NginxConnections or lowering
// Players far enough would remove the contention.
constexpr int Players = 50;
constexpr int GameFileCount = 200;
constexpr int NginxConnections = 200;

// Stops just before the attempt number, so a failure at whichever attempt counts.
const QString ErrorLinePrefix = QStringLiteral("Erreur de téléchargement du fichier (essai n ");

// Established TCP connections whose local end is the port (IPv4, as nginx listens).
int OpenConnections(quint16 port)
{
    // The kernel lists a connection as established before nginx accepts it, so this count can
    // exceed the one nginx reports. On loopback both ends appear in the table; matching the local
    // end counts each connection once.
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    // The table writes ports as four upper-case hex digits: 8080 gives ":1F90" and 80 gives
    // ":0050". The leading colon ties the match to the whole port field.
    const QByteArray local = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    int count = 0;
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // "sl local_address rem_address st ...": state 01 is ESTABLISHED.
        if (fields.size() > 3 && fields[1].endsWith(local) && fields[3] == "01")
            ++count;
    }
    return count;
}

// The connections nginx holds ("Active connections" of its status page), -1 if it does not say
// in time.
int NginxActiveConnections(quint16 port)
{
    // Each wait is capped at 200 ms, because a server at its limit may leave this request waiting
    // and the caller samples in a loop. HTTP/1.0 without keep-alive has the server close after its
    // answer, which ends the read loop without waiting out the cap.
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(200))
        return -1;
    socket.write("GET /nginx-status HTTP/1.0\r\n\r\n");
    QByteArray answer;
    while (socket.waitForReadyRead(200))
        answer += socket.readAll();
    const qsizetype at = answer.indexOf("Active connections:");
    if (at < 0)
        return -1;
    // 19 is the length of "Active connections:"; from "Active connections: 37" the rest of the
    // line gives 37.
    return answer.mid(at + 19).trimmed().split('\n').value(0).trimmed().toInt();
}

} // namespace

class TestManyPlayers : public QObject {
    Q_OBJECT

private slots:
    void everyPlayerEndsUpToDate();
};

void TestManyPlayers::everyPlayerEndsUpToDate()
{
    // Declared before nginx and the updaters, so it is destroyed after them and the folder
    // outlives the processes that work in it.
    QTemporaryDir root;
    QVERIFY(root.isValid() && OpenToNginx(root.path()));
    const auto path = [&](const QString &name) { return root.filePath(name); };

    // Size and content both depend on the index: file 0 is 500 times 'a' plus "0", 501 bytes, and
    // file 199 is 19803 times 'r' plus "199", 19806 bytes. A file saved under another's name or
    // cut short therefore fails the final comparison.
    QMap<QString, QByteArray> game;
    for (int i = 0; i < GameFileCount; ++i)
        game.insert(QStringLiteral("data/part%1/file%2.dat").arg(i % 10).arg(i),
                    QByteArray(500 + 97 * i, char('a' + i % 26)) + QByteArray::number(i));
    for (auto it = game.cbegin(); it != game.cend(); ++it)
        WriteFileBytes(path(QStringLiteral("published/") + it.key()), it.value());
    QVERIFY(QDir().mkpath(path(QStringLiteral("mirror"))));
    QVERIFY(QDir().mkpath(path(QStringLiteral("nginx"))));
    const BinaryRun published
        = RunBinary(QStringLiteral(ZEY_PUBLISH_EXE),
                    {QStringLiteral("--quiet"), path(QStringLiteral("published")),
                     path(QStringLiteral("mirror"))});
    QCOMPARE(published.exitCode, 0);

    const quint16 port = FreeLoopbackPorts(1).first();
    NginxServer nginx;
    nginx.setWorkerConnections(NginxConnections);
    QVERIFY(nginx.start(QStringLiteral(ZEY_NGINX), path(QStringLiteral("nginx")),
                        {{port,
                          path(QStringLiteral("mirror")),
                          {},
                          {},
                          {},
                          "    location = /nginx-status { stub_status; }\n"}}));

    // Each player's copy is stale in its own way: files missing, outdated or already right.
    for (int player = 0; player < Players; ++player) {
        const QString work = path(QStringLiteral("player%1").arg(player));
        int n = 0;
        for (auto it = game.cbegin(); it != game.cend(); ++it, ++n) {
            // States 0 and 3 write nothing, so the file is missing. Over 200 files each player
            // lacks 100, has 50 outdated and 50 right, which leaves 150 to fetch. Adding the
            // player number shifts the pattern: the first file is missing for player 0, outdated
            // for player 1 and right for player 2.
            const int state = (n + player) % 4;
            if (state == 1)
                WriteFileBytes(work + QStringLiteral("/game/") + it.key(), "outdated");
            else if (state == 2)
                WriteFileBytes(work + QStringLiteral("/game/") + it.key(), it.value());
        }
        WriteStartGameScript(work + QStringLiteral("/start-game.sh"),
                             "echo started > game-started.txt");
        WriteTestConfig(work + QStringLiteral("/config.ini"),
                        {QStringLiteral("http://127.0.0.1:%1").arg(port)},
                        QStringLiteral("ParallelTransfers=8\nTransferTimeout=30\n"));
    }

    std::vector<std::unique_ptr<QProcess>> updaters;
    for (int player = 0; player < Players; ++player) {
        updaters.push_back(std::make_unique<QProcess>());
        updaters.back()->setWorkingDirectory(path(QStringLiteral("player%1").arg(player)));
        updaters.back()->setProcessEnvironment(OffscreenEnvironment());
        updaters.back()->setProcessChannelMode(QProcess::MergedChannels);
    }
    // Started in a loop of its own, after all the setup, so that the launches fall as close
    // together as possible.
    for (auto &updater : updaters)
        updater->start(QStringLiteral(ZEY_UPDATER_EXE));

    // Every updater gets four minutes; the connection count is sampled meanwhile.
    QElapsedTimer clock;
    clock.start();
    int mostConnections = 0;
    int mostAccepted = 0;
    const auto running = [&] {
        int count = 0;
        for (auto &updater : updaters)
            count += updater->state() != QProcess::NotRunning;
        return count;
    };
    while (running() > 0 && clock.elapsed() < 240000) {
        // Both probes return -1 when they cannot tell; as the maxima start at 0, such a sample
        // changes nothing.
        mostConnections = qMax(mostConnections, OpenConnections(port));
        // Less the status request itself.
        mostAccepted = qMax(mostAccepted, NginxActiveConnections(port) - 1);
        // Runs the event loop, through which QProcess learns that a child has ended; with a plain
        // sleep state() could stay at Running.
        QTest::qWait(5);
    }
    const qint64 seconds = clock.elapsed() / 1000;
    int hung = 0;
    // Stragglers are killed and counted here but judged only after the summary is printed, so a
    // failed run still shows its figures.
    for (auto &updater : updaters) {
        if (updater->state() != QProcess::NotRunning) {
            ++hung;
            updater->kill();
            updater->waitForFinished();
        }
    }

    // Failed attempts are reported, not asserted: a player may be turned away and try again, as
    // long as it ends with the right files.
    int failedAttempts = 0;
    int playersWithFailures = 0;
    for (int player = 0; player < Players; ++player) {
        const QString work = path(QStringLiteral("player%1").arg(player));
        const QStringList log = ReadLogLines(work + QStringLiteral("/log.txt"));
        int failures = 0;
        for (const QString &line : log)
            failures += line.startsWith(ErrorLinePrefix);
        failedAttempts += failures;
        playersWithFailures += failures > 0;
    }
    qInfo("%d updaters in %lld s: at most %d connections held by nginx and %d open to its port "
          "(accepted or waiting), %d failed attempts in all (%d players had some), %d hung",
          Players, seconds, mostAccepted, mostConnections, failedAttempts, playersWithFailures,
          hung);
    QCOMPARE(hung, 0);

    for (int player = 0; player < Players; ++player) {
        const QString work = path(QStringLiteral("player%1").arg(player));
        const QProcess &updater = *updaters[size_t(player)];
        QVERIFY2(
            updater.exitStatus() == QProcess::NormalExit && updater.exitCode() == 0,
            qPrintable(
                QStringLiteral("player %1 exited with %2").arg(player).arg(updater.exitCode())));
        // The start script may still be at work when its updater has exited, so its file is
        // awaited for up to five seconds.
        QVERIFY2(
            QTest::qWaitFor(
                [&] { return QFile::exists(work + QStringLiteral("/game-started.txt")); }, 5000),
            qPrintable(QStringLiteral("player %1: the game did not start").arg(player)));
        QMap<QString, QByteArray> tree = GameFiles(work + QStringLiteral("/game"));
        // Compares names and contents together: a file too many fails just as a missing or stale
        // one does.
        QCOMPARE(tree, game);
    }
}

QTEST_GUILESS_MAIN(TestManyPlayers)
#include "tst_manyplayers.moc"
