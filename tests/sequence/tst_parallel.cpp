// Several game files in flight (ParallelTransfers): files start in the list's order, a slow
// one does not hold the others, each keeps its own attempts and servers, the activity text
// follows the oldest file in flight, the game starts once every file has ended, and closing
// the window abandons them all.
#include "../support/EventLoopWait.h"
#include "../support/GameDirectory.h"
#include "../support/LoopbackServer.h"
#include "../support/MessageBoxCloser.h"
#include "../support/TestMirror.h"
#include "../support/UpdaterLog.h"
#include "window/MainWindow.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QLabel>
#include <QTest>

#include <memory>

namespace {

const QString SuccessLine = QStringLiteral("Telechargement réussi du fichier : ");

// f00.dat to f(count-1).dat, each of its own bytes.
QMap<QString, QByteArray> NumberedFiles(int count)
{
    QMap<QString, QByteArray> files;
    for (int i = 0; i < count; ++i)
        files.insert(QStringLiteral("f%1.dat").arg(i, 2, 10, QLatin1Char('0')),
                     "file " + QByteArray::number(i) + QByteArray(100 * i, 'x'));
    return files;
}

QJsonObject Slow()
{
    return {{QStringLiteral("action"), "drip"}, {QStringLiteral("interval"), 0.05}};
}

} // namespace

class TestParallel : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void slowFileHoldsOnlyItself_data();
    void slowFileHoldsOnlyItself();
    void eachFileFailsOverOnItsOwn();
    void closingAbandonsEveryFile();

private:
    QString game(const QString &path = QString()) const
    {
        return work->filePath(QStringLiteral("game/") + path);
    }
    QStringList successes() const;

    std::unique_ptr<LoopbackServer> server;
    std::unique_ptr<GameDirectory> work;
    std::unique_ptr<MessageBoxCloser> boxes;
};

void TestParallel::init()
{
    server = std::make_unique<LoopbackServer>();
    QVERIFY(server->start());
    work = std::make_unique<GameDirectory>("echo started >> game-started.txt");
    QVERIFY(work->isValid());
    boxes = std::make_unique<MessageBoxCloser>();
}

void TestParallel::cleanup()
{
    boxes.reset();
    work.reset();
    server.reset();
}

QStringList TestParallel::successes() const
{
    QStringList paths;
    for (const QString &line : ReadLogLines(QStringLiteral("log.txt"))) {
        if (line.startsWith(SuccessLine))
            paths.append(line.mid(SuccessLine.size()));
    }
    return paths;
}

void TestParallel::slowFileHoldsOnlyItself_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<int>("parallel"); // files in flight that the setting gives
    QTest::newRow("one at a time") << "1" << 1;
    QTest::newRow("four in flight") << "4" << 4;
    QTest::newRow("zero reads as one") << "0" << 1;
    QTest::newRow("not a number reads as one") << "eight" << 1;
    QTest::newRow("beyond the bound") << "1000" << 32;
}

void TestParallel::slowFileHoldsOnlyItself()
{
    QFETCH(QString, setting);
    QFETCH(int, parallel);
    const QMap<QString, QByteArray> files = NumberedFiles(12);
    PublishMirror(server->mirror(), files);
    // f01 arrives a byte every 50 ms: about a third of a second.
    server->setRules({{QStringLiteral("/s1/update/files/f01.dat"), Slow()}});
    WriteTestConfig(QStringLiteral("config.ini"), {server->base(1)},
                    QStringLiteral("ParallelTransfers=%1\n").arg(setting));

    MainWindow window;
    window.show();
    auto *activity = window.findChild<QLabel *>(QStringLiteral("Lb_currentFile"));
    QVERIFY(activity);
    // While f01 is the oldest in flight, the activity text names it whatever else ends (the
    // label gets its text when the window paints: the last one seen before f01 ends counts).
    QString shownWhileSlow;
    QVERIFY(WaitInEventLoop(
        [&] {
            if (successes().contains(QStringLiteral("f02.dat"))
                && !successes().contains(QStringLiteral("f01.dat")))
                shownWhileSlow = activity->text();
            return !window.isVisible();
        },
        20000));
    QVERIFY(
        QTest::qWaitFor([] { return QFile::exists(QStringLiteral("game-started.txt")); }, 3000));
    QCOMPARE(GameFiles(game()), files);

    QStringList expected = files.keys();
    if (parallel > 1) {
        // The others pass the slow file; the game waits for it.
        QVERIFY2(successes().indexOf(QStringLiteral("f01.dat")) > 3,
                 qPrintable(successes().join(' ')));
        QCOMPARE(shownWhileSlow, QStringLiteral("Téléchargement du fichier f01.dat"));
    } else {
        QCOMPARE(successes(), expected);
    }
    QStringList sorted = successes();
    sorted.sort();
    QCOMPARE(sorted, expected);
    // One request a file; one at a time they reach the server in the list's order (several
    // connections race, so with more in flight only the set is sure).
    QStringList requested;
    for (const QString &request : server->requests()) {
        if (request.contains(QStringLiteral("/files/")))
            requested.append(request.section(QLatin1Char('/'), -1));
    }
    if (parallel == 1)
        QCOMPARE(requested, expected);
    requested.sort();
    QCOMPARE(requested, expected);
    const QStringList log = ReadLogLines(QStringLiteral("log.txt"));
    QVERIFY(log.last().startsWith(QStringLiteral("Suppression de ")));
}

// a.dat is missing on the first server: it alone tries there three times and moves on; the
// others arrive from the first server without a failed attempt.
void TestParallel::eachFileFailsOverOnItsOwn()
{
    QMap<QString, QByteArray> files = NumberedFiles(6);
    files.insert(QStringLiteral("a.dat"), "new a");
    PublishMirror(server->mirror(), files);
    const QJsonObject notFound {{QStringLiteral("action"), "404"}};
    server->setRules({{QStringLiteral("/s2/update/updatefile.comp"), notFound},
                      {QStringLiteral("/s1/update/files/a.dat"), notFound}});
    WriteTestConfig(QStringLiteral("config.ini"), {server->base(1), server->base(2)},
                    QStringLiteral("ParallelTransfers=8\n"));

    MainWindow window;
    window.show();
    QVERIFY(WaitInEventLoop([&] { return !window.isVisible(); }, 20000));
    QCOMPARE(GameFiles(game()), files);
    const QStringList log = ReadLogLines(QStringLiteral("log.txt"));
    QStringList errors;
    for (const QString &line : log) {
        if (IsFailedAttemptLine(line, QStringLiteral("a.dat")))
            errors.append(line);
    }
    QStringList expected;
    for (int attempt = 1; attempt <= 3; ++attempt)
        expected.append(Expected::ErrorLine.arg(attempt)
                            .arg(QStringLiteral("a.dat"))
                            .arg(Expected::NotFoundCause));
    QCOMPARE(errors, expected);
    QStringList aRequests;
    for (const QString &request : server->requests()) {
        if (request.endsWith(QStringLiteral("/a.dat")))
            aRequests.append(request.section(QLatin1Char('/'), 1, 1));
    }
    QCOMPARE(aRequests,
             (QStringList {QStringLiteral("s1"), QStringLiteral("s1"), QStringLiteral("s1"),
                           QStringLiteral("s2")}));
}

void TestParallel::closingAbandonsEveryFile()
{
    const QMap<QString, QByteArray> files = NumberedFiles(8);
    PublishMirror(server->mirror(), files);
    QMap<QString, QByteArray> old;
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        old.insert(it.key(), "old");
    for (auto it = old.cbegin(); it != old.cend(); ++it)
        WriteFileBytes(game(it.key()), it.value());
    server->setRules({{QStringLiteral("/s1/update/files/*"), Slow()}});
    WriteTestConfig(QStringLiteral("config.ini"), {server->base(1)},
                    QStringLiteral("ParallelTransfers=4\n"));

    auto window = std::make_unique<MainWindow>();
    window->show();
    QVERIFY(QTest::qWaitFor(
        [&] {
            int started = 0;
            for (const QString &request : server->requests())
                started += request.contains(QStringLiteral("/files/"));
            return started == 4;
        },
        10000));
    QTest::qWait(100); // bodies are on their way into temporary files
    QElapsedTimer clock;
    clock.start();
    window.reset();
    QVERIFY(clock.elapsed() < 2000);
    QTest::qWait(300);
    QVERIFY(!QFile::exists(QStringLiteral("game-started.txt")));
    QMap<QString, QByteArray> left = GameFiles(game());
    left.remove(QStringLiteral("updatefile.xml"));
    QCOMPARE(left, old);
}

QTEST_MAIN(TestParallel)
#include "tst_parallel.moc"
