// The update sequence of MainWindow against servers, networks and disks that misbehave on
// purpose: whatever fails, every game file ends with its old or its new content, nothing
// half-written stays behind, the updater never hangs and the log says what happened.
#include "../support/AccessWatch.h"
#include "../support/EventLoopWait.h"
#include "../support/GameDirectory.h"
#include "../support/LoopbackServer.h"
#include "../support/MessageBoxCloser.h"
#include "../support/TestCertificate.h"
#include "../support/TestMirror.h"
#include "../support/UpdaterLog.h"
#include "update/ExitStatus.h"
#include "window/MainWindow.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#ifdef Q_OS_LINUX
#include <sys/mount.h>
#include <unistd.h>
#endif

// QSKIP with a single argument trips clang's pedantic check on variadic macros.
#define SKIP_TEST(why) return QTest::qSkip(why, __FILE__, __LINE__)

namespace {

using Expected::DownloadBox;
using Expected::SuccessLine;

// A loopback port that nothing listens on.
quint16 ClosedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
    return probe.serverPort();
}

// A rule for a path of the first server's mirror ("/update/...").
QJsonObject Rule(const QString &path, QJsonObject rule, int times)
{
    if (times > 0)
        rule.insert(QStringLiteral("times"), times);
    return {{QStringLiteral("/s1") + path, rule}};
}

} // namespace

class TestFaults : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void networkFault_data();
    void networkFault();
    void everyServerRefusesConnections();
    void silentServerFailsWithinConnectTimeout();
    void endlessManifestIsGivenUp();
    void hostileManifestWritesNothingOutside();
    void https_data();
    void https();
    void diskFault_data();
    void diskFault();
    void unpackedManifestDoesNotFit();

private:
    QString game(const QString &path = QString()) const
    {
        return work->filePath(QStringLiteral("game/") + path);
    }
    QString mirror() const { return server->mirror(); }
    int requests(const QString &suffix) const
    {
        return int(server->requestsEndingWith(suffix).size());
    }
    void writeConfig(const QStringList &servers, const QString &extra = QString());
    // Runs the sequence to its end; false when it is still running after the timeout.
    bool runUpdate(int timeoutMs = 30000);
    QStringList logLines() const { return ReadLogLines(QStringLiteral("log.txt")); }
    // Error lines of the path; for the manifest, those of the built-in servers left out.
    int errorLines(const QString &path) const;
    QMap<QString, QByteArray> gameTree() const;
    // The game starts detached: give its script a moment to leave its mark.
    bool gameStarted(int timeoutMs = 3000) const
    {
        return QTest::qWaitFor([] { return QFile::exists(QStringLiteral("game-started.txt")); },
                               timeoutMs);
    }
#ifdef Q_OS_LINUX
    bool mountTmpfs(const QString &directory, const QByteArray &options);
#endif

    std::unique_ptr<QTemporaryDir> work;
    int exitCode = -1; // of the last run
    std::unique_ptr<LoopbackServer> server;
    QString startDirectory;
    std::unique_ptr<MessageBoxCloser> boxes;
    QStringList mounts;
};

void TestFaults::init()
{
    work = std::make_unique<QTemporaryDir>();
    QVERIFY(work->isValid());
    server = std::make_unique<LoopbackServer>();
    QVERIFY(server->start());

    startDirectory = QDir::currentPath();
    QVERIFY(QDir::setCurrent(work->path()));
    QVERIFY(QDir().mkpath(game()));
    WriteStartGameScript(QStringLiteral("start-game.sh"), "echo started > game-started.txt");

    boxes = std::make_unique<MessageBoxCloser>();
}

void TestFaults::cleanup()
{
    boxes.reset();
    qunsetenv("SSL_CERT_FILE");
    QDir::setCurrent(startDirectory);
    server.reset();
#ifdef Q_OS_LINUX
    while (!mounts.isEmpty())
        umount2(QFile::encodeName(mounts.takeLast()).constData(), MNT_DETACH);
#endif
    work.reset();
}

void TestFaults::writeConfig(const QStringList &servers, const QString &extra)
{
    WriteTestConfig(QStringLiteral("config.ini"), servers, extra);
}

bool TestFaults::runUpdate(int timeoutMs)
{
    MainWindow window;
    window.show();
    // A message ends the run too: either the window closes after it, or the sequence stops
    // there and the window stays open.
    if (!WaitInEventLoop([&] { return !window.isVisible() || !boxes->texts.isEmpty(); }, timeoutMs))
        return false;
    const bool closed = WaitInEventLoop([&] { return !window.isVisible(); }, 300);
    Q_UNUSED(closed); // an open window is the stopped sequence
    exitCode = window.ExitCode();
    return true;
}

int TestFaults::errorLines(const QString &path) const
{
    const QStringList lines = path == QLatin1String("updatefile.comp")
        ? WithoutBuiltinManifestFailures(logLines())
        : logLines();
    int count = 0;
    for (const QString &line : lines)
        count += IsFailedAttemptLine(line, path);
    return count;
}

QMap<QString, QByteArray> TestFaults::gameTree() const
{
    return GameFiles(game());
}

#ifdef Q_OS_LINUX
bool TestFaults::mountTmpfs(const QString &directory, const QByteArray &options)
{
    if (mount("tmpfs", QFile::encodeName(directory).constData(), "tmpfs", 0, options.constData())
        != 0)
        return false;
    mounts.append(directory);
    return true;
}
#endif

void TestFaults::networkFault_data()
{
    QTest::addColumn<QString>("target"); // the game file a.dat, or the manifest
    QTest::addColumn<QJsonObject>("rule");
    QTest::addColumn<int>("times"); // faulty answers before the server behaves; 0: always
    // Requests that one attempt makes at least; Qt itself sends a request again, once, when a
    // reused connection is reset before any answer.
    QTest::addColumn<int>("requestsPerAttempt");
    QTest::addColumn<QString>("logLine"); // a line that says what happened, if any
    QTest::addColumn<bool>("unpackFails");

    const QString stalled = Expected::StalledLine + "0,3 s";
    const QString mismatch = Expected::DigestMismatchLine + "data/a.dat";
    struct Fault {
        const char *name;
        QJsonObject rule;
        QString logLine;
        int requestsPerAttempt = 1;
    };
    const QList<Fault> faults = {
        {"reset in mid-body", {{"action", "reset"}}, QString()},
        {"reset after the headers", {{"action", "reset"}, {"at", 0}}, QString()},
        {"stall after the headers", {{"action", "stall"}, {"at", 0}, {"seconds", 20}}, stalled},
        {"stall in mid-body", {{"action", "stall"}, {"seconds", 20}}, stalled},
        {"404", {{"action", "404"}}, QString()},
        {"500", {{"action", "500"}}, QString()},
        {"503", {{"action", "503"}}, QString()},
        {"shorter than Content-Length", {{"action", "cut"}}, QString()},
        {"longer than Content-Length", {{"action", "long"}}, QString()},
        // The request and the 50 redirects that Qt follows.
        {"redirect loop", {{"action", "redirect"}}, QString(), 51},
        {"another file's bytes", {{"action", "bytes"}, {"data", "new b"}}, mismatch},
        {"empty body", {{"action", "bytes"}, {"data", ""}}, mismatch},
        {"gzip bomb", {{"action", "gzip-bomb"}}, QString()},
        {"one byte at a time", {{"action", "drip"}, {"interval", 0.1}}, stalled},
    };
    for (const QString &target :
         {QStringLiteral("data/a.dat"), QStringLiteral("updatefile.comp")}) {
        for (const Fault &fault : faults) {
            // The manifest has no Key: other bytes are judged by its unpacking.
            if (target == QLatin1String("updatefile.comp") && fault.logLine == mismatch)
                continue;
            const QByteArray name = QByteArray(fault.name) + ", " + target.toLatin1();
            // Cut at its announced length, the package is not a whole zlib stream: the run
            // stops at its unpacking, as for any damaged package.
            const bool unpackFails
                = target == QLatin1String("updatefile.comp") && fault.rule["action"] == "long";
            QTest::addRow("%s, once", name.constData())
                << target << fault.rule << fault.requestsPerAttempt << fault.requestsPerAttempt
                << fault.logLine << unpackFails;
            if (!unpackFails)
                QTest::addRow("%s, always", name.constData())
                    << target << fault.rule << 0 << fault.requestsPerAttempt << fault.logLine
                    << false;
        }
    }
}

void TestFaults::networkFault()
{
    QFETCH(QString, target);
    QFETCH(QJsonObject, rule);
    QFETCH(int, times);
    QFETCH(int, requestsPerAttempt);
    QFETCH(QString, logLine);
    QFETCH(bool, unpackFails);
    const bool manifest = target == QLatin1String("updatefile.comp");

    const QByteArray freshA = QByteArray(300000, 'a') + "new a";
    PublishMirror(
        mirror(),
        {{QStringLiteral("data/a.dat"), freshA}, {QStringLiteral("data/b.dat"), "new b"}});
    WriteFileBytes(game(QStringLiteral("data/a.dat")), "old a");
    WriteFileBytes(game(QStringLiteral("data/b.dat")), "old b");
    server->setRules(Rule(manifest ? QStringLiteral("/update/updatefile.comp")
                                   : QStringLiteral("/update/files/data/a.dat"),
                          rule, times));
    writeConfig({server->base(1)}, QStringLiteral("TransferTimeout=0.3\n"));

    QVERIFY2(runUpdate(), "the updater hung");
    if (!logLine.isEmpty())
        QVERIFY2(!logLines().filter(logLine).isEmpty(), qPrintable(logLines().join('\n')));
    if (unpackFails) {
        QCOMPARE(boxes->texts, QStringList {Expected::ExtractBox});
        QVERIFY(!gameStarted(300));
        QCOMPARE(requests(QStringLiteral("/data/a.dat")), 0);
        QCOMPARE(ReadFileBytes(game(QStringLiteral("data/a.dat"))), QByteArray("old a"));
        return;
    }
    if (manifest && times == 0) {
        // Three attempts on every server, then the updater gives up and touches nothing.
        QCOMPARE(boxes->texts, QStringList {DownloadBox});
        QVERIFY(!gameStarted(300));
        QCOMPARE(errorLines(target), 3);
        QVERIFY(requests(target) >= 3 * requestsPerAttempt);
        QCOMPARE(gameTree(),
                 (QMap<QString, QByteArray> {{QStringLiteral("data/a.dat"), "old a"},
                                             {QStringLiteral("data/b.dat"), "old b"}}));
        return;
    }
    // A file given up leaves the game half updated: the player is told and it does not start
    // (no catalogue here: the box shows the source text).
    if (times == 0) {
        QCOMPARE(boxes->texts,
                 QStringList {QStringLiteral(
                     "Erreur|1 fichiers n'ont pas pu être mis à jour : data/a.dat")});
        QVERIFY(!gameStarted(300));
    } else {
        QVERIFY(gameStarted());
        QVERIFY(boxes->texts.isEmpty());
    }
    QCOMPARE(logLines().filter(SuccessLine + QStringLiteral("data/b.dat")).size(), 1);

    QMap<QString, QByteArray> expected = {{QStringLiteral("data/b.dat"), "new b"}};
    if (times > 0) {
        // One failed attempt, then the same server delivers.
        QCOMPARE(errorLines(target), 1);
        QVERIFY(requests(target) >= requestsPerAttempt + 1);
        expected.insert(QStringLiteral("data/a.dat"), freshA);
    } else {
        // Three attempts on each of the four servers (the built-in ones refuse), then the
        // file is given up and keeps its old content.
        QCOMPARE(errorLines(QStringLiteral("data/a.dat")), 12);
        QVERIFY(requests(target) >= 3 * requestsPerAttempt);
        QVERIFY(logLines().filter(SuccessLine + QStringLiteral("data/a.dat")).isEmpty());
        expected.insert(QStringLiteral("data/a.dat"), "old a");
    }
    // Nothing half-written: no temporary file, no stray manifest.
    QCOMPARE(gameTree(), expected);
}

void TestFaults::everyServerRefusesConnections()
{
    WriteFileBytes(game(QStringLiteral("a.dat")), "old a");
    writeConfig({QStringLiteral("http://127.0.0.1:%1").arg(ClosedPort())});

    QVERIFY2(runUpdate(), "the updater hung");
    QCOMPARE(boxes->texts, QStringList {DownloadBox});
    QVERIFY(!gameStarted(300));
    QCOMPARE(errorLines(QStringLiteral("updatefile.comp")), 3);
    QCOMPARE(gameTree(), (QMap<QString, QByteArray> {{QStringLiteral("a.dat"), "old a"}}));
}

// A server that takes the connection and never answers costs ConnectTimeout, not the much
// longer stall watch, and the next attempt gets the file.
void TestFaults::silentServerFailsWithinConnectTimeout()
{
    PublishMirror(mirror(), {{QStringLiteral("a.dat"), "new a"}});
    WriteFileBytes(game(QStringLiteral("a.dat")), "old a");
    server->setRules(Rule(QStringLiteral("/update/files/a.dat"),
                          {{QStringLiteral("action"), QStringLiteral("silent")}}, 1));
    writeConfig({server->base(1)}, QStringLiteral("TransferTimeout=60\nConnectTimeout=0.5\n"));

    QElapsedTimer clock;
    clock.start();
    QVERIFY2(runUpdate(), "the updater hung");
    QVERIFY2(clock.elapsed() < 10000, "the silent server held the attempt beyond ConnectTimeout");
    QVERIFY(gameStarted());
    QCOMPARE(errorLines(QStringLiteral("a.dat")), 1);
    QCOMPARE(gameTree(), (QMap<QString, QByteArray> {{QStringLiteral("a.dat"), "new a"}}));
}

void TestFaults::endlessManifestIsGivenUp()
{
    WriteFileBytes(game(QStringLiteral("a.dat")), "old a");
    PublishMirror(mirror(), {{QStringLiteral("a.dat"), "new a"}});
    server->setRules(Rule(QStringLiteral("/update/updatefile.comp"),
                          {{QStringLiteral("action"), QStringLiteral("endless")}}, 0));
    writeConfig({server->base(1)});

    QVERIFY2(runUpdate(60000), "the updater hung on a manifest without end");
    QCOMPARE(boxes->texts, QStringList {DownloadBox});
    QCOMPARE(errorLines(QStringLiteral("updatefile.comp")), 3);
    QCOMPARE(gameTree(), (QMap<QString, QByteArray> {{QStringLiteral("a.dat"), "old a"}}));
}

void TestFaults::hostileManifestWritesNothingOutside()
{
#ifdef Q_OS_LINUX
    // Every entry names outside.txt beside the game directory, or elsewhere outside it on
    // Windows. (Below a set PathToUpdate a leading separator stays inside the game directory.)
    const QString work = QDir::currentPath();
    const QStringList hostile = {
        QStringLiteral("..\\outside.txt"),  QStringLiteral("data\\..\\..\\outside.txt"),
        QStringLiteral("../outside.txt"),   QStringLiteral("...\\outside.txt"),
        QStringLiteral(".. \\outside.txt"), QStringLiteral("C:\\outside.txt"),
    };
    QByteArray xml = "<?xml version=\"1.0\"?>\n<Root>\n";
    for (const QString &path : hostile)
        xml += "<File Name=\"" + path.toHtmlEscaped().toUtf8() + "\"/>\n";
    const QByteArray goodKey = QCryptographicHash::hash("good", QCryptographicHash::Sha1).toHex();
    xml += "<File Name=\"good.txt\" Key=\"" + goodKey + "\"/>\n</Root>\n";
    WriteFileBytes(mirror() + QStringLiteral("/update/updatefile.comp"), ZlibPacked(xml));
    WriteFileBytes(mirror() + QStringLiteral("/update/files/good.txt"), "good");
    WriteFileBytes(mirror() + QStringLiteral("/update/outside.txt"), "evil");
    WriteFileBytes(mirror() + QStringLiteral("/outside.txt"), "evil");
    writeConfig({server->base(1)});

    AccessWatch watch(work, AccessWatch::Changes);
    QVERIFY(watch.Working());
    QVERIFY2(runUpdate(), "the updater hung");
    QStringList touched = watch.Touched();

    QVERIFY(gameStarted());
    QCOMPARE(ReadFileBytes(game(QStringLiteral("good.txt"))), QByteArray("good"));
    touched.removeAll(QStringLiteral("log.txt"));
    touched.removeAll(QStringLiteral("game-started.txt"));
    QCOMPARE(touched, QStringList());
    QCOMPARE(requests(QStringLiteral("outside.txt")), 0);
    for (const QString &path : hostile)
        QVERIFY2(logLines().contains(Expected::RefusedPathLine + path), qPrintable(path));
#else
    SKIP_TEST("needs inotify");
#endif
}

void TestFaults::https_data()
{
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<QString>("host"); // whom the certificate names
    QTest::addColumn<bool>("works");
    QTest::newRow("trusted certificate") << true << "127.0.0.1" << true;
    QTest::newRow("untrusted certificate") << false << "127.0.0.1" << false;
    QTest::newRow("trusted, for another host") << true << "updates.example.org" << false;
}

void TestFaults::https()
{
    QFETCH(bool, trusted);
    QFETCH(QString, host);
    QFETCH(bool, works);
    if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
        SKIP_TEST("openssl is not installed");
    const QString cert = work->filePath(QStringLiteral("cert.pem"));
    const QString key = work->filePath(QStringLiteral("key.pem"));
    QVERIFY(MakeTestCertificate(host, cert, key));
    LoopbackServer tls;
    QVERIFY(tls.start(cert, key));

    if (trusted) {
        // OpenSSL's usual variable names the certificates to trust instead of the system's.
        qputenv("SSL_CERT_FILE", QFile::encodeName(cert));
    }
    PublishMirror(tls.mirror(), {{QStringLiteral("a.dat"), "new a"}});
    WriteFileBytes(game(QStringLiteral("a.dat")), "old a");
    writeConfig({tls.base(1)});

    QVERIFY2(runUpdate(), "the updater hung");
    if (works) {
        QVERIFY(boxes->texts.isEmpty());
        QVERIFY(gameStarted());
        QCOMPARE(gameTree(), (QMap<QString, QByteArray> {{QStringLiteral("a.dat"), "new a"}}));
    } else {
        // A certificate nobody vouches for, or one for another host, is a failed attempt like
        // any other.
        QCOMPARE(boxes->texts, QStringList {DownloadBox});
        QVERIFY(!gameStarted(300));
        QCOMPARE(errorLines(QStringLiteral("updatefile.comp")), 3);
        QCOMPARE(gameTree(), (QMap<QString, QByteArray> {{QStringLiteral("a.dat"), "old a"}}));
    }
}

void TestFaults::diskFault_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("parallel"); // ParallelTransfers: bodies written here or by threads
    QTest::addColumn<QString>("extra"); // more settings
    QTest::addColumn<int>("status"); // the exit status
    struct Fault {
        const char *name;
        const char *fault;
        ExitStatus status;
        const char *extra = "";
    };
    const Fault faults[] = {
        {"update larger than the free space", "too big", ExitStatus::NoSpace},
        {"endless body stops at its bound", "endless", ExitStatus::FilesGivenUp},
        {"empty file's endless body stops at its bound", "endless empty", ExitStatus::FilesGivenUp},
        {"read-only game directory", "read-only game", ExitStatus::FolderNotWritable},
        {"read-only folder", "read-only folder", ExitStatus::FolderNotWritable},
        // The big file is fetched by the big files' own way, which names the reason too.
        {"read-only folder, big file updates", "read-only folder", ExitStatus::FolderNotWritable,
         "BigFileUpdates=true\n"},
        {"file cannot be replaced", "directory in the way", ExitStatus::FolderNotWritable},
        // Bodies wait at the top of the game folder; a folder mounted from elsewhere takes
        // them too.
        {"folder on another file system", "other file system", ExitStatus::GameStarted},
    };
    for (const Fault &fault : faults) {
        for (const int parallel : {1, 8})
            QTest::addRow("%s, %d in flight", fault.name, parallel)
                << QString::fromLatin1(fault.fault) << parallel << QString::fromLatin1(fault.extra)
                << int(fault.status);
    }
}

void TestFaults::diskFault()
{
    QFETCH(QString, fault);
    QFETCH(int, parallel);
    QFETCH(QString, extra);
    QFETCH(int, status);
    const QByteArray big(3 << 20, 'B');
    QMap<QString, QByteArray> published = {{QStringLiteral("a.dat"), "new a"},
                                           {QStringLiteral("data/big.dat"), big},
                                           {QStringLiteral("data/c.dat"), "new c"}};
    QMap<QString, QByteArray> old = {{QStringLiteral("a.dat"), "old a"},
                                     {QStringLiteral("data/big.dat"), "old big"},
                                     {QStringLiteral("data/c.dat"), "old c"}};
    // The manifest gives an empty file Size="0": that bounds its body too.
    if (fault == QLatin1String("endless empty")) {
        published.insert(QStringLiteral("data/empty.dat"), QByteArray());
        old.insert(QStringLiteral("data/empty.dat"), "old empty");
    }
    PublishMirror(mirror(), published);
    QMap<QString, QByteArray> expected = old;
    QString refused; // the file whose body cannot be kept
    bool manifestStored = true;

    if (fault == QLatin1String("directory in the way")) {
        WriteFileBytes(game(QStringLiteral("data/big.dat/inside.txt")), "keep me");
        expected.remove(QStringLiteral("data/big.dat"));
        expected.insert(QStringLiteral("data/big.dat/inside.txt"), "keep me");
        expected.insert(QStringLiteral("a.dat"), "new a");
        expected.insert(QStringLiteral("data/c.dat"), "new c");
        refused = QStringLiteral("data/big.dat");
    } else {
#ifdef Q_OS_LINUX
        if (geteuid() != 0)
            SKIP_TEST("mounting a small file system needs root");
        if (fault == QLatin1String("too big")) {
            // Room for the manifest and the small files, not for the big one: the update
            // does not start.
            if (!mountTmpfs(game(), "size=1m"))
                SKIP_TEST("cannot mount a tmpfs here");
        } else if (fault.startsWith(QLatin1String("endless"))) {
            // Room for a body of twice its Size and more, not for one without end: the body
            // stops at its bound, before the disk is full.
            if (!mountTmpfs(game(), "size=12m"))
                SKIP_TEST("cannot mount a tmpfs here");
            expected.insert(QStringLiteral("a.dat"), "new a");
            expected.insert(QStringLiteral("data/c.dat"), "new c");
            if (fault == QLatin1String("endless empty")) {
                expected.insert(QStringLiteral("data/big.dat"), big);
                refused = QStringLiteral("data/empty.dat");
            } else {
                refused = QStringLiteral("data/big.dat");
            }
            server->setRules(Rule(QStringLiteral("/update/files/") + refused,
                                  {{QStringLiteral("action"), QStringLiteral("endless")}}, 0));
        } else if (fault == QLatin1String("read-only game")) {
            if (!mountTmpfs(game(), "size=8m"))
                SKIP_TEST("cannot mount a tmpfs here");
            manifestStored = false;
        } else if (fault == QLatin1String("other file system")) {
            QVERIFY(QDir().mkpath(game(QStringLiteral("data"))));
            if (!mountTmpfs(game(QStringLiteral("data")), "size=8m"))
                SKIP_TEST("cannot mount a tmpfs here");
            expected.insert(QStringLiteral("a.dat"), "new a");
            expected.insert(QStringLiteral("data/big.dat"), big);
            expected.insert(QStringLiteral("data/c.dat"), "new c");
            // What a run killed while copying left there goes; a game file of a like name stays.
            WriteFileBytes(game(QStringLiteral("data/updatefile.tmp.0123456789abcdef")), "half");
            WriteFileBytes(game(QStringLiteral("data/updatefile.tmp.keep")), "game file");
            expected.insert(QStringLiteral("data/updatefile.tmp.keep"), "game file");
        } else {
            QVERIFY(QDir().mkpath(game(QStringLiteral("data"))));
            if (!mountTmpfs(game(QStringLiteral("data")), "size=8m"))
                SKIP_TEST("cannot mount a tmpfs here");
            expected.insert(QStringLiteral("a.dat"), "new a");
            refused = QStringLiteral("data/big.dat");
        }
#else
        SKIP_TEST("needs Linux mounts");
#endif
    }
    for (auto it = old.cbegin(); it != old.cend(); ++it) {
        if (fault != QLatin1String("directory in the way") || it.key() != refused)
            WriteFileBytes(game(it.key()), it.value());
    }
#ifdef Q_OS_LINUX
    if (fault.startsWith(QLatin1String("read-only"))) {
        const QString where
            = fault == QLatin1String("read-only game") ? game() : game(QStringLiteral("data"));
        QCOMPARE(mount(nullptr, QFile::encodeName(where).constData(), nullptr,
                       MS_REMOUNT | MS_RDONLY, nullptr),
                 0);
    }
#endif
    writeConfig({server->base(1)}, QStringLiteral("ParallelTransfers=%1\n").arg(parallel) + extra);

    QVERIFY2(runUpdate(), "the updater hung");
    QCOMPARE(exitCode, status);
    const QStringList log = logLines();
    if (fault == QLatin1String("too big")) {
        // Needed and free space named, in the log and in the box (in the window's locale);
        // not one file requested.
        const QRegularExpression text(QStringLiteral(
            "^Espace disque insuffisant pour la mise à jour : 3[.,]0 Mio nécessaires, "
            "[01][.,][0-9] Mio libres\\.$"));
        QCOMPARE(log.filter(text).size(), 1);
        QCOMPARE(boxes->texts.size(), 1);
        QVERIFY2(text.match(boxes->texts.first().mid(7)).hasMatch(),
                 qPrintable(boxes->texts.first()));
        QVERIFY(!gameStarted(300));
        QCOMPARE(requests(QStringLiteral(".dat")), 0);
    } else if (!manifestStored) {
        // Not even the manifest can be kept: no other server would help, the player is told
        // the folder cannot be written, and nothing is touched.
        QCOMPARE(
            boxes->texts,
            QStringList {QStringLiteral("Erreur|Impossible d'écrire dans le dossier du jeu!")});
        // The second line names the file and the reason, in the player's words.
        QCOMPARE(boxes->causes,
                 QStringList {QStringLiteral("Le fichier game/updatefile.comp n'a pas pu être "
                                             "écrit : système de fichiers en lecture seule.")});
        QCOMPARE(
            log.filter(Expected::WriteFailedLine + QStringLiteral("game/updatefile.comp")).size(),
            1);
    } else if (refused.isEmpty()) {
        QVERIFY(boxes->texts.isEmpty());
        QVERIFY(gameStarted());
    } else {
        // A file that could not be kept: no game starts on a half-updated folder, and the
        // player is told why.
        QCOMPARE(boxes->texts.size(), 1);
        // The cause is the first named file's (with several in flight, any may end first).
        const QString firstNamed = boxes->texts.first()
                                       .section(QStringLiteral(" : "), 1)
                                       .section(QStringLiteral(", "), 0, 0);
        if (parallel == 1)
            QCOMPARE(firstNamed, refused);
        if (fault.startsWith(QLatin1String("endless"))) {
            QCOMPARE(boxes->causes.first(),
                     QStringLiteral("Fichier reçu bien plus long que prévu."));
            QCOMPARE(log.filter(QStringLiteral("Fichier bien plus long que sa taille annoncée, "
                                               "transfert abandonné : ")
                                + refused)
                         .size(),
                     3);
            QCOMPARE(gameTree(), expected);
            return;
        }
        QVERIFY2(boxes->causes.first().startsWith(
                     QStringLiteral("Impossible d'écrire dans le dossier du jeu : game/")
                     + firstNamed + QStringLiteral(" (")),
                 qPrintable(boxes->causes.first()));
        // The common refusals in the player's words, not the system's.
        const QMap<QString, QString> reasons {
            {QStringLiteral("read-only folder"),
             QStringLiteral("système de fichiers en lecture seule")}};
        if (reasons.contains(fault))
            QVERIFY2(boxes->causes.first().endsWith(QStringLiteral("(%1).").arg(reasons[fault])),
                     qPrintable(boxes->causes.first()));
        QVERIFY(!gameStarted(300));
        QCOMPARE(log.filter(Expected::WriteFailedLine + QStringLiteral("game/") + refused).size(),
                 refused.isEmpty() ? 0 : 3);
        if (!refused.isEmpty())
            QVERIFY(log.filter(SuccessLine + refused).isEmpty());
        // A read-only folder fails every file in it; the first one given up makes the later
        // failures final at once. Files in flight together each try on their own until then.
        const qsizetype otherFailures
            = log.filter(Expected::WriteFailedLine + QStringLiteral("game/data/c.dat")).size();
        if (fault == QLatin1String("read-only folder") && parallel == 1)
            QCOMPARE(otherFailures, 1);
        else if (fault == QLatin1String("read-only folder"))
            QVERIFY(otherFailures >= 1 && otherFailures <= 3);
    }
    QCOMPARE(gameTree(), expected);
}

void TestFaults::unpackedManifestDoesNotFit()
{
#ifdef Q_OS_LINUX
    if (geteuid() != 0)
        SKIP_TEST("mounting a small file system needs root");
    if (!mountTmpfs(game(), "size=1m"))
        SKIP_TEST("cannot mount a tmpfs here");
    // 2.5 MB of manifest that packs into a few kB: the package fits on the disk, the
    // unpacked manifest does not, and the file that needs fetching comes last.
    const QByteArray same = "up to date";
    const QByteArray sameKey = QCryptographicHash::hash(same, QCryptographicHash::Sha1).toHex();
    const QByteArray lastKey = QCryptographicHash::hash("new", QCryptographicHash::Sha1).toHex();
    const QByteArray xml = "<?xml version=\"1.0\"?>\n<Root>\n"
        + QByteArray("<File Name=\"same.dat\" Key=\"" + sameKey + "\"/>\n").repeated(40000)
        + "<File Name=\"last.dat\" Key=\"" + lastKey + "\"/>\n</Root>\n";
    WriteFileBytes(mirror() + QStringLiteral("/update/updatefile.comp"), ZlibPacked(xml));
    WriteFileBytes(mirror() + QStringLiteral("/update/files/last.dat"), "new");
    WriteFileBytes(game(QStringLiteral("same.dat")), same);
    WriteFileBytes(game(QStringLiteral("last.dat")), "old");
    writeConfig({server->base(1)});

    QVERIFY2(runUpdate(), "the updater hung");
    // A refused write of the unpacked manifest ends as one of the packed one does: the
    // folder's box with the file and the full disk named in the player's words.
    QCOMPARE(boxes->texts,
             QStringList {QStringLiteral("Erreur|Impossible d'écrire dans le dossier du jeu!")});
    QCOMPARE(boxes->causes,
             QStringList {QStringLiteral("Le fichier game/updatefile.xml n'a pas pu être écrit : "
                                         "plus de place sur le disque.")});
    QCOMPARE(exitCode, int(ExitStatus::NoSpace));
    QVERIFY2(!gameStarted(300), "a manifest cut short by a full disk was taken as complete");
    QCOMPARE(ReadFileBytes(game(QStringLiteral("last.dat"))), QByteArray("old"));
    QCOMPARE(requests(QStringLiteral("/last.dat")), 0);
#else
    SKIP_TEST("needs Linux mounts");
#endif
}

QTEST_MAIN(TestFaults)
#include "tst_faults.moc"
