// The update sequence of MainWindow against the project's loopback test server: retries and
// server fail-over, given-up files, failed attempts of every kind, the progress display and
// the game start. Every test runs in a temporary working directory with its own config.ini.
#include "../support/GameDirectory.h"
#include "../support/LoopbackServer.h"
#include "../support/MessageBoxCloser.h"
#include "../support/TestMirror.h"
#include "../support/UpdaterLog.h"
#include "app/Settings.h"
#include "manifest/ScanState.h"
#include "update/ExitStatus.h"
#include "update/SpeedText.h"
#include "window/MainWindow.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QLabel>
#include <QProgressBar>
#include <QTest>
#include <QThread>

#include <memory>

#include <sys/stat.h>

namespace {

using Expected::ErrorLine;
using Expected::ManifestUrlLine;
using Expected::SuccessLine;
} // namespace

// Drives a real MainWindow through whole update runs and judges it from outside: by log.txt, the
// message boxes, the requests that the server saw, the game folder and the script that stands for
// the game. Each test first publishes a mirror, sets the server's rules and writes config.ini,
// then calls start() and waits with runToEnd(). Only after that does it check the results. The
// server, working folder and box closer are made anew by init(), so no test sees another's files
// or requests.
class TestSequence : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void normalRunBringsGameUpToDate();
    void manifestFailsOverEveryServerThenGivesUp_data();
    void manifestFailsOverEveryServerThenGivesUp();
    void fileMovesToNextServerAndNextFileStaysThere();
    void givenUpFileMakesLaterFailuresFinal();
    void namesInBox_data();
    void namesInBox();
    void failedAttemptKeepsOldFile_data();
    void failedAttemptKeepsOldFile();
    void unwritableFileIsFailedAttempt();
    void unsafeEntryIsNeverRequested_data();
    void unsafeEntryIsNeverRequested();
    void bodyCheckFollowsKeyForm_data();
    void bodyCheckFollowsKeyForm();
    void leadingSeparatorStaysInGameFolder();
    void documentThatIsNoManifestFailsAttempt_data();
    void documentThatIsNoManifestFailsAttempt();
    void plantedUnpackedManifestIsReplaced_data();
    void plantedUnpackedManifestIsReplaced();
    void temporaryFilesStayInFolderOfTheirOwn_data();
    void temporaryFilesStayInFolderOfTheirOwn();
    void plantedEntriesAreReplacedNeverFollowed_data();
    void plantedEntriesAreReplacedNeverFollowed();
    void invalidManifestUrlStopsSequence();
    void unpackableManifestStopsSequence();
    void closingMidTransferStopsEverything();
    void launchGame_data();
    void launchGame();
    void speedText_data();
    void speedText();
    void progressDisplay();
    void retryAndBytesShown();
    void serverUrlEndingInSlash_data();
    void serverUrlEndingInSlash();
    void filesPathReadAtEveryAttempt();

private:
    QString base(int n) const { return server->base(n); }
    QString mirror() const { return server->mirror(); }
    // With no argument this is the game folder itself, with its final slash, so callers can append
    // a relative path directly.
    QString game(const QString &path = QString()) const
    {
        return work->filePath(QStringLiteral("game/") + path);
    }
    void writeConfig(const QStringList &servers, const QString &extra = QString())
    {
        WriteTestConfig(QStringLiteral("config.ini"), servers, extra);
    }
    void setRules(const QJsonObject &rules) { server->setRules(rules); }
    QStringList requests() const { return server->requests(); }
    QStringList requestsFor(const QString &suffix) const
    {
        return server->requestsEndingWith(suffix);
    }
    QStringList logLines() const;
    std::unique_ptr<MainWindow> start();
    bool runToEnd(MainWindow &window, int timeoutMs = 15000);
    bool gameStarted() const;
    bool gameStartedWithin(int ms) const;
    QStringList gameFiles() const;

    // Declared in the order init() builds them. Members are destroyed in reverse order, so
    // destroying the object releases them in the same sequence as cleanup().
    std::unique_ptr<LoopbackServer> server;
    std::unique_ptr<GameDirectory> work;
    std::unique_ptr<MessageBoxCloser> boxes;
};

// QVERIFY returns from this method at the first failure, so a server that does not start leaves
// work and boxes null.
void TestSequence::init()
{
    server = std::make_unique<LoopbackServer>();
    QVERIFY(server->start());
    // The script appends the directory it runs in. A second start would add a second line, so
    // comparing the whole file also shows how often the game ran.
    work = std::make_unique<GameDirectory>("echo \"$PWD\" >> game-started.txt");
    QVERIFY(work->isValid());
    boxes = std::make_unique<MessageBoxCloser>();
}

// Releases in the reverse of init()'s order. reset() accepts a null pointer, so this also works
// after an init() that stopped half-way.
void TestSequence::cleanup()
{
    boxes.reset();
    work.reset();
    server.reset();
}

QStringList TestSequence::logLines() const
{
    return ReadLogLines(QStringLiteral("log.txt"));
}

// The caller owns the window. Held in a local variable, it is destroyed when the test function
// returns, even early on a failed check, and so before cleanup() takes away the folder and the
// server it works with.
std::unique_ptr<MainWindow> TestSequence::start()
{
    auto window = std::make_unique<MainWindow>();
    window->show();
    return window;
}

// The end of a sequence is recognised by the window no longer being visible. qWaitFor keeps the
// event loop running meanwhile, which the transfers and the display need. It returns false on
// timeout, as it does for a run that stops on an error and leaves its window open.
bool TestSequence::runToEnd(MainWindow &window, int timeoutMs)
{
    return QTest::qWaitFor([&] { return !window.isVisible(); }, timeoutMs);
}

// Returns as soon as the file appears, so a check that the game did not start costs the full time
// given. Such checks therefore pass a short one, 300 ms.
bool TestSequence::gameStartedWithin(int ms) const
{
    return QTest::qWaitFor([] { return QFile::exists(QStringLiteral("game-started.txt")); }, ms);
}

// The game is a process of its own and may write its file after the window has closed. Hence a
// wait of up to 3 s rather than a single look at the disk.
bool TestSequence::gameStarted() const
{
    return QTest::qWaitFor([] { return QFile::exists(QStringLiteral("game-started.txt")); }, 3000);
}

// Lists files only, as paths relative to the game folder. Hidden ones are included so that a
// leftover temporary file cannot go unnoticed; empty folders do not show.
QStringList TestSequence::gameFiles() const
{
    QStringList files;
    QDirIterator it(game(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(game()).relativeFilePath(it.next()));
    // The updater's record of what it checked is no game file.
    files.removeOne(ScanState::FileName);
    // QDirIterator promises no order, so sorting is what lets callers compare with a fixed list.
    files.sort();
    return files;
}

// Covers one file of each kind in a single run: missing, already identical, outdated, empty, and
// one whose name needs encoding in a URL.
void TestSequence::normalRunBringsGameUpToDate()
{
    const QMap<QString, QByteArray> published = {
        {QStringLiteral("readme.txt"), "read me\n"},
        {QStringLiteral("same.txt"), "already here\n"},
        {QStringLiteral("data/a.dat"), QByteArray(300000, 'a')},
        {QStringLiteral("data/empty.bin"), QByteArray()},
        {QStringLiteral("data/maps/m 1#x?%.map"), "odd name\n"},
    };
    PublishMirror(mirror(), published);
    WriteFileBytes(game(QStringLiteral("same.txt")), "already here\n");
    WriteFileBytes(game(QStringLiteral("data/a.dat")), "stale");
    writeConfig({base(1)});

    auto window = start();
    QVERIFY(runToEnd(*window));
    QVERIFY(gameStarted());
    // The game must run in the updater's own working directory, not in the game folder, and just
    // once: a second line would break this comparison.
    QCOMPARE(ReadFileBytes(QStringLiteral("game-started.txt")).trimmed(),
             QDir::currentPath().toUtf8());
    QVERIFY(boxes->texts.isEmpty());

    QStringList expectedFiles = published.keys();
    expectedFiles.sort();
    QCOMPARE(gameFiles(), expectedFiles); // updatefile.xml gone, no temporary file left
    for (const QString &path : published.keys())
        QCOMPARE(ReadFileBytes(game(path)), published.value(path));

    // Each name reaches the server as it is: every segment encoded on its own.
    QCOMPARE(requestsFor(QStringLiteral(".map")),
             QStringList {QStringLiteral("/s1/update/files/data/maps/m%201%23x%3F%25.map")});
    // The copy on disk already has the published bytes, so the scan must leave it out of the
    // downloads. It has no success line in the log below either.
    QVERIFY(requestsFor(QStringLiteral("same.txt")).isEmpty());

    const QStringList expectedLog = {
        QStringLiteral("Avant setupUi."),
        QStringLiteral("Initilialisation de l'updater."),
        QStringLiteral("Lecture des settings"),
        QStringLiteral("PathToUpdate : game"),
        QStringLiteral("Lancement du processus"),
        ManifestUrlLine + base(1) + QStringLiteral("/update/updatefile.comp"),
        QStringLiteral("Lancement du téléchargement du fichier de mise à jour."),
        Expected::ManifestDownloadedLine,
        QStringLiteral("Fichier de mise à jour non authentifié (aucune clé publique configurée)."),
        Expected::UnpackingLine,
        SuccessLine + QStringLiteral("readme.txt"),
        SuccessLine + QStringLiteral("data/a.dat"),
        SuccessLine + QStringLiteral("data/empty.bin"),
        SuccessLine + QStringLiteral("data/maps/m 1#x?%.map"),
        QStringLiteral("Suppression de game\\updatefile.xml"),
    };
    // The run starts on a random server, so failed manifest attempts on built-in servers may come
    // before the one on the mirror. Those lines are taken out first. What remains is compared
    // whole and in order, so any added, lost or moved log line fails here.
    QCOMPARE(WithoutBuiltinManifestFailures(logLines()), expectedLog);
}

void TestSequence::manifestFailsOverEveryServerThenGivesUp_data()
{
    QTest::addColumn<bool>("configured");
    QTest::newRow("one configured server") << true;
    // An absent key reads as one empty entry: its URL has neither scheme nor host.
    QTest::newRow("no ServerWhereDownload") << false;
}

// With one server of its own and three built-in ones, the manifest gets 4 x 3 = 12 attempts before
// the run gives up. The unconfigured case keeps the same count, because the empty entry is tried
// like any other server.
void TestSequence::manifestFailsOverEveryServerThenGivesUp()
{
    QFETCH(bool, configured);
    setRules({{QStringLiteral("/s1/*"), QJsonObject {{QStringLiteral("action"), "404"}}}});
    // Without configuration this is an empty string, which stands in the expected list for the
    // entry that an absent key yields.
    const QString own = configured ? base(1) : QString();
    writeConfig(configured ? QStringList {own} : QStringList());
    const QStringList servers = QStringList {own} + BuiltinServers();

    auto window = start();
    QVERIFY(runToEnd(*window));
    QCOMPARE(boxes->texts, QStringList {Expected::DownloadBox});
    // The mirror's 404 tells more than the built-in servers' refusals, whichever came last.
    if (configured)
        QCOMPARE(boxes->causes,
                 QStringList {QStringLiteral("Fichier introuvable sur le serveur (HTTP 404).")});
    QVERIFY(!QFile::exists(QStringLiteral("game-started.txt")));

    // Splits the log into two parallel lists, so that urls[i] and errors[i] belong to the same
    // attempt.
    QStringList urls;
    QStringList errors;
    for (const QString &line : logLines()) {
        if (line.startsWith(ManifestUrlLine))
            urls.append(line.mid(ManifestUrlLine.size()));
        else if (line.startsWith(QStringLiteral("Erreur")))
            errors.append(line);
    }
    QCOMPARE(urls.size(), 12);
    QCOMPARE(errors.size(), 12);
    // Three attempts on each server, the servers in list order from a random one.
    const int first = servers.indexOf(urls.first().chopped(int(strlen("/update/updatefile.comp"))));
    // The first URL without its path gives the server that the run began on. For the empty entry
    // the URL is the path alone, so the remainder is empty and is found at index 0.
    QVERIFY(first >= 0);
    // i / 3 counts the servers already used up and % 4 wraps round the list. With first = 2,
    // attempts 0 to 2 go to server 2, 3 to 5 to server 3, 6 to 8 to server 0 and 9 to 11 to server
    // 1. i % 3 + 1 is the attempt number, which starts again on each server.
    for (int i = 0; i < 12; ++i) {
        QCOMPARE(urls[i], servers[(first + i / 3) % 4] + QStringLiteral("/update/updatefile.comp"));
        const QString server = servers[(first + i / 3) % 4];
        // Without a configured server the list starts with an empty one, which names no URL.
        const QString ownCause = configured ? Expected::NotFoundCause
                                            : QStringLiteral("adresse de serveur non valide");
        const QString cause = server == own ? ownCause : Expected::RefusedCause;
        QCOMPARE(errors[i],
                 ErrorLine.arg(i % 3 + 1).arg(QStringLiteral("updatefile.comp")).arg(cause));
    }
    // Only the attempts at the mirror reach the loopback server. An empty server entry makes no
    // request at all.
    QCOMPARE(requests().size(), configured ? 3 : 0);
}

// The server in use carries over from one file to the next: a.dat uses up its three attempts on s1
// and moves to s2, and b.dat then starts on s2 instead of going back to s1.
void TestSequence::fileMovesToNextServerAndNextFileStaysThere()
{
    PublishMirror(mirror(),
                  {{QStringLiteral("a.dat"), "new a"}, {QStringLiteral("b.dat"), "new b"}});
    // The manifest comes from s1 only, so the first file starts there.
    setRules({{QStringLiteral("/s2/update/updatefile.comp"),
               QJsonObject {{QStringLiteral("action"), "404"}}},
              {QStringLiteral("/s1/update/files/a.dat"),
               QJsonObject {{QStringLiteral("action"), "404"}}}});
    writeConfig({base(1), base(2)});

    auto window = start();
    auto *total = window->findChild<QProgressBar *>(QStringLiteral("progressBarTotal"));
    QVERIFY(total);
    QList<int> totalValues;
    // Starts as true so that a bar that never moves fails the check at the end, instead of passing
    // it unnoticed.
    bool successBeforeFirstStep = true;
    // Connected before runToEnd() runs the event loop, so that the first step is not missed. Only
    // at that step is the log searched for a success line; later steps are merely recorded.
    connect(total, &QProgressBar::valueChanged, this, [&](int value) {
        if (totalValues.isEmpty())
            successBeforeFirstStep = logLines().join('\n').contains(SuccessLine);
        totalValues.append(value);
    });
    QVERIFY(runToEnd(*window));

    QStringList fileRequests;
    for (const QString &request : requests()) {
        if (request.contains(QStringLiteral("/files/")))
            fileRequests.append(request);
    }
    const QString a = QStringLiteral("/update/files/a.dat");
    QCOMPARE(fileRequests,
             (QStringList {QStringLiteral("/s1") + a, QStringLiteral("/s1") + a,
                           QStringLiteral("/s1") + a, QStringLiteral("/s2") + a,
                           QStringLiteral("/s2/update/files/b.dat")}));
    QCOMPARE(ReadFileBytes(game(QStringLiteral("a.dat"))), QByteArray("new a"));
    QCOMPARE(ReadFileBytes(game(QStringLiteral("b.dat"))), QByteArray("new b"));
    // Five finished transfers, failed ones included, on a bar of two.
    QCOMPARE(total->maximum(), 2);
    // The bar counts finished attempts: three failures and two successes make five steps.
    // QProgressBar ignores a value above its maximum, so only 1 and 2 are signalled, and both
    // already come from failed attempts at a.dat. That is why no success may have been logged at
    // the first step.
    QCOMPARE(totalValues, (QList<int> {1, 2}));
    QVERIFY2(!successBeforeFirstStep, "a failed attempt advances the total bar");
    QVERIFY(gameStarted());
}

// Once a.dat has used up every server, a single failure is enough to give up a later file. The 500
// for b.dat is served one time only, so a retry would succeed. One request and the old bytes on
// disk therefore show that there was none.
void TestSequence::givenUpFileMakesLaterFailuresFinal()
{
    PublishMirror(mirror(),
                  {{QStringLiteral("a.dat"), "new a"},
                   {QStringLiteral("b.dat"), "new b"},
                   {QStringLiteral("c.dat"), "new c"}});
    // Old copies of all three files make it possible to tell at the end which were replaced and
    // which were left alone.
    for (const char *name : {"a", "b", "c"})
        WriteFileBytes(game(QStringLiteral("%1.dat").arg(QLatin1String(name))), "old");
    const QJsonObject notFound {{QStringLiteral("action"), "404"}};
    setRules({{QStringLiteral("/s2/update/updatefile.comp"), notFound},
              {QStringLiteral("/s1/update/files/a.dat"), notFound},
              {QStringLiteral("/s2/update/files/a.dat"), notFound},
              {QStringLiteral("/s1/update/files/b.dat"),
               QJsonObject {{QStringLiteral("action"), "500"}, {QStringLiteral("times"), 1}}}});
    writeConfig({base(1), base(2)});

    auto window = start();
    QVERIFY(runToEnd(*window));
    // Files were given up: no game starts on a half-updated folder, and the player is told.
    QVERIFY(!gameStartedWithin(300));
    QCOMPARE(window->ExitCode(), int(ExitStatus::FilesGivenUp));
    QCOMPARE(boxes->texts,
             QStringList {QStringLiteral("Erreur|2 fichiers n'ont pas pu être mis à jour : "
                                         "a.dat, b.dat")});
    // The first file's cause, and the mirrors' 404 rather than the refusals of the built-in
    // servers that a.dat was tried on last.
    QCOMPARE(boxes->causes,
             QStringList {QStringLiteral("Fichier introuvable sur le serveur (HTTP 404).")});

    const QStringList log = logLines();
    QCOMPARE(log.last(),
             QStringLiteral("Mise à jour incomplète, jeu non lancé : 2 fichier(s) non "
                            "mis à jour (a.dat, b.dat)"));
    QCOMPARE(log.filter(QStringLiteral(") : a.dat")).size(), 15); // 3 tries on each of 5 servers
    QCOMPARE(log.filter(QStringLiteral(") : b.dat")),
             QStringList {ErrorLine.arg(1)
                              .arg(QStringLiteral("b.dat"))
                              .arg(Expected::ServerErrorCause.arg(500))});
    // A file given up does not end the run: c.dat, listed after both failures, is still fetched
    // and stored. Only the start of the game is withheld.
    QCOMPARE(log.filter(SuccessLine), QStringList {SuccessLine + QStringLiteral("c.dat")});
    QCOMPARE(requestsFor(QStringLiteral("b.dat")).size(), 1);
    QCOMPARE(ReadFileBytes(game(QStringLiteral("a.dat"))), QByteArray("old"));
    QCOMPARE(ReadFileBytes(game(QStringLiteral("b.dat"))), QByteArray("old"));
    QCOMPARE(ReadFileBytes(game(QStringLiteral("c.dat"))), QByteArray("new c"));
}

// The long name has 11 + 230 + 8 = 249 characters. The slash inside the closing tag of the last
// row also splits that name, so the file lies in a folder called "<h1>X<" below data.
void TestSequence::namesInBox_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("action"); // of the server for the file: the box's second line
    const QString longName = QStringLiteral("data/start_") + QString(230, QLatin1Char('x'))
        + QStringLiteral("_end.dat");
    QTest::newRow("long name, not found") << longName << "404";
    QTest::newRow("long name, damaged body") << longName << "bytes";
    QTest::newRow("markup in the name") << "data/<h1>X</h1>.dat"
                                        << "bytes";
}

// A name far wider than the box loses its middle there, on either line, so that the box keeps
// its edge; the log keeps the whole name. Names are shown as they are, never as markup.
void TestSequence::namesInBox()
{
    QFETCH(QString, name);
    QFETCH(QString, action);
    PublishMirror(mirror(), {{name, "new"}});
    WriteFileBytes(game(name), "old");
    // No "times" is given, so every attempt on the mirror fails and the file ends up in the box.
    // "data" is the body sent when the action is "bytes"; it does not match the file's digest.
    setRules({{QStringLiteral("/s1/update/files/*"),
               QJsonObject {{QStringLiteral("action"), action},
                            {QStringLiteral("data"), "other bytes"}}}});
    writeConfig({base(1)});

    auto window = start();
    QVERIFY(runToEnd(*window));
    QCOMPARE(boxes->texts.size(), 1);
    const QString text = boxes->texts.first();
    const QString cause = boxes->causes.first();
    // The box closer records one entry for each box, so a list of a single true value also says
    // that just one box was measured.
    QCOMPARE(boxes->fits, QList<bool> {true});
    QCOMPARE(boxes->plain, QList<bool> {true});
    // Separates the rows by length: 249 characters for the long name against 19 for the one with
    // markup.
    const bool shortened = name.size() > 200;
    QCOMPARE(text.contains(QChar(0x2026)), shortened);
    // The second line names the file only when the body was damaged. The text for a 404 holds no
    // name, so it has nothing to shorten.
    QCOMPARE(cause.contains(QChar(0x2026)), shortened && action == QLatin1String("bytes"));
    if (shortened) {
        QVERIFY2(text.contains(QStringLiteral(" : data/start_xx"))
                     && text.endsWith(QStringLiteral("xx_end.dat")) && text.size() < name.size(),
                 qPrintable(text));
    } else {
        QVERIFY2(text.endsWith(QStringLiteral(" : ") + name), qPrintable(text));
    }
    if (action == QLatin1String("bytes")) {
        // The first 16 characters of the long name are "data/start_" and five x, a stretch that
        // must survive the cut in the middle. A short name is expected whole.
        QVERIFY2(cause.startsWith(QStringLiteral("Fichier reçu endommagé : ")
                                  + name.left(shortened ? 16 : name.size())),
                 qPrintable(cause));
        QVERIFY(logLines()
                    .join(QLatin1Char('\n'))
                    .contains(QStringLiteral("fichier reçu endommagé : ") + name
                              + QStringLiteral(" ne correspond")));
    }
    // The closing line of the log, which lists the files not updated, must keep the name uncut.
    QVERIFY(logLines().last().contains(name));
}

// Each row makes the first attempt fail in another way. ownLine is a log line written in addition
// to the usual line for a failed attempt, and is empty where there is none.
void TestSequence::failedAttemptKeepsOldFile_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("ownLine");
    QTest::addColumn<QString>("cause"); // of the failed attempt's line

    QTest::newRow("not found") << "404" << QString() << Expected::NotFoundCause;
    QTest::newRow("server error") << "500" << QString() << Expected::ServerErrorCause.arg(500);
    QTest::newRow("unavailable") << "503" << QString() << Expected::ServerErrorCause.arg(503);
    // The server breaks off after half of the 200000 bytes, hence the 100000 still missing in the
    // message.
    QTest::newRow("cut in mid-body")
        << "cut" << QString()
        << QStringLiteral("connexion au serveur interrompue (transfer closed with 100000 bytes "
                          "remaining to read)");
    // The 0.4 s come from TransferTimeout in the test's config.ini, shown with a decimal comma in
    // the French text.
    QTest::newRow("stalled") << "stall"
                             << QStringLiteral(
                                    "Aucune donnée reçue depuis 0,4 s, transfert abandonné : "
                                    "data/a.dat")
                             << QStringLiteral("le serveur ne répond plus (rien reçu en 0,4 s)");
    // The transfer itself succeeds here, but the bytes are not those the manifest announces. Only
    // the digest check can turn this into a failed attempt.
    QTest::newRow("stale mirror")
        << "bytes" << Expected::DigestMismatchLine + "data/a.dat"
        << QStringLiteral("fichier reçu endommagé : data/a.dat ne correspond pas à sa clé SHA-1");
}

// Checks two moments of one run: just after the failed attempt, when the old file must be
// untouched, and at the end, when the second attempt has replaced it.
void TestSequence::failedAttemptKeepsOldFile()
{
    QFETCH(QString, action);
    QFETCH(QString, ownLine);
    QFETCH(QString, cause);
    const QByteArray fresh(200000, 'n');
    PublishMirror(mirror(), {{QStringLiteral("data/a.dat"), fresh}});
    WriteFileBytes(game(QStringLiteral("data/a.dat")), "old content");
    // "times" set to 1 spoils the first request only, so the next one gets the published file.
    setRules({{QStringLiteral("/s1/update/files/data/a.dat"),
               QJsonObject {{QStringLiteral("action"), action},
                            {QStringLiteral("data"), "other bytes"},
                            {QStringLiteral("times"), 1}}}});
    writeConfig({base(1)}, QStringLiteral("TransferTimeout=0.4\n"));

    auto window = start();
    auto *total = window->findChild<QProgressBar *>(QStringLiteral("progressBarTotal"));
    QByteArray afterFailure;
    // The total bar also moves for a failed attempt, so its step to 1 marks the moment between
    // failure and retry. Reading the file right there shows what the failure left on disk; after
    // the run that can no longer be seen.
    connect(total, &QProgressBar::valueChanged, this, [&](int value) {
        if (value == 1)
            afterFailure = ReadFileBytes(game(QStringLiteral("data/a.dat")));
    });
    QVERIFY(runToEnd(*window));

    QCOMPARE(afterFailure, QByteArray("old content"));
    QCOMPARE(ReadFileBytes(game(QStringLiteral("data/a.dat"))), fresh);
    QCOMPARE(gameFiles(), QStringList {QStringLiteral("data/a.dat")});
    QStringList expected;
    if (!ownLine.isEmpty())
        expected.append(ownLine);
    expected << ErrorLine.arg(1).arg(QStringLiteral("data/a.dat")).arg(cause)
             << SuccessLine + QStringLiteral("data/a.dat");
    const QStringList log = logLines();
    // The lines of the transfer follow the unpacking line directly. Were that line absent, indexOf
    // would give -1 and the comparison would begin at the head of the log, where it fails.
    const int from = log.indexOf(Expected::UnpackingLine) + 1;
    QCOMPARE(log.mid(from, expected.size()), expected);
}

// A plain file stands where the folder of a.dat should be, so every body that arrives has nowhere
// to go. This has an exit code of its own, distinct from the one for files given up because of the
// servers.
void TestSequence::unwritableFileIsFailedAttempt()
{
    PublishMirror(mirror(), {{QStringLiteral("blocked/a.dat"), "new"}});
    WriteFileBytes(game(QStringLiteral("blocked")), "a file where a folder should be");
    writeConfig({base(1)});

    auto window = start();
    QVERIFY(runToEnd(*window));
    QVERIFY(!gameStartedWithin(300));
    QCOMPARE(window->ExitCode(), int(ExitStatus::FolderNotWritable));
    QCOMPARE(boxes->texts.size(), 1);
    // The folder's refusal is the cause, not the built-in servers' refusals that followed.
    QCOMPARE(boxes->causes,
             QStringList {QStringLiteral("Impossible d'écrire dans le dossier du jeu : "
                                         "game/blocked/a.dat (Not a directory).")});

    const QStringList log = logLines();
    // Three bodies arrived from the live server and could not be kept; the built-in servers
    // refused the other nine attempts.
    QCOMPARE(log.filter(Expected::WriteFailedLine),
             QStringList(3, Expected::WriteFailedLine + QStringLiteral("game/blocked/a.dat")));
    // Number and name are filled in and the cause is left open, so one pattern serves both filters
    // below. Attempt 1 occurs once on each of four servers: one time with the folder's refusal and
    // three times with a refused connection.
    const QString failed = ErrorLine.arg(1).arg(QStringLiteral("blocked/a.dat"));
    QCOMPARE(log.filter(failed.arg(QStringLiteral("impossible d'écrire dans le dossier du jeu : "
                                                  "game/blocked/a.dat (Not a directory)")))
                 .size(),
             1);
    QCOMPARE(log.filter(failed.arg(Expected::RefusedCause)).size(), 3);
    QCOMPARE(log.filter(QStringLiteral(") : blocked/a.dat")).size(), 12);
    QVERIFY(log.filter(SuccessLine).isEmpty());
    // The file in the way belongs to the player's folder and must not be removed to make room.
    QCOMPARE(ReadFileBytes(game(QStringLiteral("blocked"))),
             QByteArray("a file where a folder should be"));
}

// In the second row 25 paths are refused: 20 get a line of their own and the other 5 are only
// counted, in one closing line.
void TestSequence::unsafeEntryIsNeverRequested_data()
{
    QTest::addColumn<int>("unsafe");
    QTest::addColumn<int>("named"); // log lines that name a refused path
    QTest::newRow("one") << 1 << 1;
    // Millions of them would take minutes of log lines on the window's thread.
    QTest::newRow("many: the first few named, the rest counted") << 25 << 20;
}

// The manifest names files outside the game folder. They must be neither requested nor written,
// while the valid entry in the same manifest is still fetched.
void TestSequence::unsafeEntryIsNeverRequested()
{
    QFETCH(int, unsafe);
    QFETCH(int, named);
    QMap<QString, QByteArray> files = {{QStringLiteral("good.txt"), "good"}};
    // Numbers are padded to two digits, giving evil00 up to evil24. The checks below rely on
    // evil00 being among the paths that are named.
    for (int i = 0; i < unsafe; ++i)
        files.insert(QStringLiteral("../evil%1.txt").arg(i, 2, 10, QLatin1Char('0')), "evil");
    WriteFileBytes(mirror() + QStringLiteral("/update/updatefile.comp"),
                   ZlibPacked(ManifestXml(files)));
    WriteFileBytes(mirror() + QStringLiteral("/update/files/good.txt"), "good");
    writeConfig({base(1)});

    auto window = start();
    QVERIFY(runToEnd(*window));

    const QStringList log = logLines();
    QVERIFY(log.contains(Expected::RefusedPathLine + QStringLiteral("..\\evil00.txt")));
    QCOMPARE(log.filter(Expected::RefusedPathLine).size(), named);
    const QStringList counted = log.filter(QStringLiteral("Autres chemins refusés"));
    if (unsafe > named)
        QCOMPARE(
            counted,
            QStringList {
                QStringLiteral("Autres chemins refusés, non détaillés : %1").arg(unsafe - named)});
    else
        QVERIFY(counted.isEmpty());
    for (const QString &request : requests())
        QVERIFY2(!request.contains(QStringLiteral("evil")), qPrintable(request));
    // From the game folder, "../evil00.txt" leads to the working directory, so that is where a
    // written file would turn up.
    QVERIFY(!QFile::exists(QStringLiteral("evil00.txt")));
    QCOMPARE(ReadFileBytes(game(QStringLiteral("good.txt"))), QByteArray("good"));
}

// Only a key of exactly 40 hexadecimal digits, in either case, is taken for a SHA-1 digest and
// compared with the body. The rows sit on both sides of that rule: right and wrong digests, then
// keys one digit short, one too long, spaced, or with other letters.
void TestSequence::bodyCheckFollowsKeyForm_data()
{
    const QByteArray digest = QCryptographicHash::hash("new", QCryptographicHash::Sha1).toHex();
    // The correct digest written as upper-case pairs with blanks between them, 59 characters
    // instead of 40. Its digits are right, and just its form keeps it from counting as a digest.
    QByteArray spaced;
    for (int i = 0; i < digest.size(); i += 2)
        spaced += (i ? " " : "") + digest.mid(i, 2).toUpper();
    const QByteArray other = QCryptographicHash::hash("other", QCryptographicHash::Sha1).toHex();

    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("stored");
    QTest::newRow("upper-case digest") << QString::fromLatin1(digest.toUpper()) << true;
    QTest::newRow("lower-case digest of other bytes") << QString::fromLatin1(other) << false;
    QTest::newRow("upper-case digest of other bytes")
        << QString::fromLatin1(other.toUpper()) << false;
    // Keys of other forms name no digest: the body is stored as it came.
    QTest::newRow("spaced hex") << QString::fromLatin1(spaced) << true;
    QTest::newRow("39 digits") << QString::fromLatin1(digest.left(39)) << true;
    QTest::newRow("41 digits") << QString::fromLatin1(digest + "0") << true;
    QTest::newRow("not hexadecimal") << QStringLiteral("g").repeated(40) << true;
}

void TestSequence::bodyCheckFollowsKeyForm()
{
    QFETCH(QString, key);
    QFETCH(bool, stored);
    // The third argument puts the row's key into the manifest in place of the file's own digest.
    PublishMirror(mirror(), {{QStringLiteral("a.dat"), "new"}}, {{QStringLiteral("a.dat"), key}});
    WriteFileBytes(game(QStringLiteral("a.dat")), "old");
    writeConfig({base(1)});

    auto window = start();
    QVERIFY(runToEnd(*window));
    // A stored file lets the game start, which may take a moment. A refused one must keep it from
    // starting, so the shorter wait is enough there.
    QCOMPARE(stored ? gameStarted() : gameStartedWithin(300), stored);
    QCOMPARE(ReadFileBytes(game(QStringLiteral("a.dat"))), stored ? QByteArray("new") : "old");
    const QStringList log = logLines();
    // A mismatch is logged for each of the three attempts on the mirror. The built-in servers
    // refuse the connection, so no body of theirs is ever checked.
    QCOMPARE(log.filter(Expected::DigestMismatchLine + "a.dat").size(), stored ? 0 : 3);
    QCOMPARE(log.filter(SuccessLine + QStringLiteral("a.dat")).size(), stored ? 1 : 0);
}

// A directory name that begins with a separator must be read as relative to the game folder, not
// as a path from the root of the disk. It must not be turned away as unsafe either.
void TestSequence::leadingSeparatorStaysInGameFolder()
{
    // The digest matches the body, so the file can only fail through its path.
    const QByteArray key = QCryptographicHash::hash("new", QCryptographicHash::Sha1).toHex();
    const QByteArray xml = "<?xml version=\"1.0\"?>\n<Root><Directory Name=\"\\data\\\">"
                           "<File Name=\"a.dat\" Key=\""
        + key + "\"/></Directory></Root>\n";
    WriteFileBytes(mirror() + QStringLiteral("/update/updatefile.comp"), ZlibPacked(xml));
    WriteFileBytes(mirror() + QStringLiteral("/update/files/data/a.dat"), "new");
    writeConfig({base(1)});

    auto window = start();
    QVERIFY(runToEnd(*window));
    QVERIFY(gameStarted());
    // One slash between the files path and the path, which brings its own.
    QCOMPARE(requestsFor(QStringLiteral("a.dat")),
             QStringList {QStringLiteral("/s1/update/files/data/a.dat")});
    QCOMPARE(ReadFileBytes(game(QStringLiteral("data/a.dat"))), QByteArray("new"));
    // Shows that the entry was accepted as it stood, not refused with some other file making the
    // run succeed.
    QVERIFY(logLines().filter(QStringLiteral("Chemin refusé")).isEmpty());
}

// The rows differ in how they fail to be a manifest: text that is HTML, well-formed XML with
// another root element, and an empty document.
void TestSequence::documentThatIsNoManifestFailsAttempt_data()
{
    QTest::addColumn<QByteArray>("document"); // what the first manifest attempt unpacks to
    QTest::newRow("error page") << QByteArray(
        "<html><head><title>502 Bad Gateway</title></head></html>\n");
    QTest::newRow("document without Root") << QByteArray("<?xml version=\"1.0\"?>\n<Files/>");
    QTest::newRow("nothing") << QByteArray();
}

// A server whose manifest lists nothing at all has none to give: a failed attempt, and the
// next one brings the game up to date.
void TestSequence::documentThatIsNoManifestFailsAttempt()
{
    QFETCH(QByteArray, document);
    PublishMirror(mirror(), {{QStringLiteral("a.dat"), "new"}});
    WriteFileBytes(game(QStringLiteral("a.dat")), "old");
    // The document is packed correctly, so unpacking succeeds and the refusal comes from looking
    // at the content. A body that does not unpack takes another path: it stops the sequence, as in
    // unpackableManifestStopsSequence().
    setRules({{QStringLiteral("/s1/update/updatefile.comp"),
               QJsonObject {
                   {QStringLiteral("action"), "bytes"},
                   {QStringLiteral("base64"), QString::fromLatin1(ZlibPacked(document).toBase64())},
                   {QStringLiteral("times"), 1}}}});
    writeConfig({base(1)});

    auto window = start();
    QVERIFY(runToEnd(*window));
    QVERIFY(gameStarted());
    QCOMPARE(ReadFileBytes(game(QStringLiteral("a.dat"))), QByteArray("new"));
    const QStringList log = logLines();
    const QString refusal
        = Expected::NotAManifestLine + base(1) + QStringLiteral("/update/updatefile.comp");
    const int at = log.indexOf(refusal);
    // The refusal can never be the very first line, since the start-up lines precede it. An absent
    // line gives -1 and fails as well.
    QVERIFY2(at > 0, "no log line for the refused manifest");
    QCOMPARE(log.at(at + 1),
             ErrorLine.arg(1)
                 .arg(QStringLiteral("updatefile.comp"))
                 .arg(QStringLiteral("le fichier reçu n'est pas un fichier de mise à jour")));
    // One request for the refused document and one for the retry, both on the same server: a bad
    // manifest costs one attempt, not the whole server.
    QCOMPARE(requestsFor(QStringLiteral("/s1/update/updatefile.comp")).size(), 2);
}

void TestSequence::plantedUnpackedManifestIsReplaced_data()
{
    QTest::addColumn<QString>("planted");
    QTest::newRow("link to a file outside") << "link";
    QTest::newRow("link to /dev/null") << "null";
    QTest::newRow("named pipe") << "pipe";
}

// Whatever stands at updatefile.xml is replaced, not written through, and the scan reads what
// was unpacked: a link to /dev/null would otherwise have it read an empty manifest.
void TestSequence::plantedUnpackedManifestIsReplaced()
{
    QFETCH(QString, planted);
    PublishMirror(mirror(), {{QStringLiteral("a.dat"), "new"}});
    WriteFileBytes(game(QStringLiteral("a.dat")), "old");
    WriteFileBytes(QStringLiteral("victim.txt"), "keep");
    const QByteArray xml = QFile::encodeName(game(QStringLiteral("updatefile.xml")));
    // The path is given in the file system's own encoding because mkfifo is a system call. Opening
    // a pipe that has nobody at its other end blocks, so an updater that opened it would hang and
    // run into the timeout below.
    if (planted == QLatin1String("pipe"))
        QCOMPARE(::mkfifo(xml.constData(), 0644), 0);
    else
        QVERIFY(QFile::link(planted == QLatin1String("null") ? QStringLiteral("/dev/null")
                                                             : work->filePath("victim.txt"),
                            game(QStringLiteral("updatefile.xml"))));
    writeConfig({base(1)});

    auto window = start();
    QVERIFY2(runToEnd(*window), "the updater hung");
    QVERIFY(gameStarted());
    QCOMPARE(ReadFileBytes(game(QStringLiteral("a.dat"))), QByteArray("new"));
    // Writing through the planted link would have put the unpacked manifest into this file.
    QCOMPARE(ReadFileBytes(QStringLiteral("victim.txt")), QByteArray("keep"));
    QVERIFY(!QFileInfo(game(QStringLiteral("updatefile.xml"))).isSymLink());
}

// Bodies are collected in updatefile.tmp inside the game folder. The rows put something at that
// name beforehand, and the run must cope with each and leave nothing there.
void TestSequence::temporaryFilesStayInFolderOfTheirOwn_data()
{
    QTest::addColumn<QString>("planted"); // what stands at updatefile.tmp before the run
    QTest::newRow("nothing") << QString();
    QTest::newRow("a killed run's body") << "leftover";
    QTest::newRow("link to a folder outside") << "link";
    QTest::newRow("a file") << "file";
}

void TestSequence::temporaryFilesStayInFolderOfTheirOwn()
{
    QFETCH(QString, planted);
    // A game may ship a file under any name beside another, ".part" included.
    const QMap<QString, QByteArray> published = {{QStringLiteral("a.dat"), "new a"},
                                                 {QStringLiteral("a.dat.part"), "part of it"},
                                                 {QStringLiteral("data/b.dat"), "new b"}};
    PublishMirror(mirror(), published);
    WriteFileBytes(game(QStringLiteral("a.dat")), "old a");
    // This copy is already up to date and looks like an unfinished download. It must survive, so
    // no clean-up may go by the ending of a name.
    WriteFileBytes(game(QStringLiteral("a.dat.part")), "part of it");
    WriteFileBytes(QStringLiteral("outside/keep.txt"), "keep");
    const QString folder = game(QStringLiteral("updatefile.tmp"));
    if (planted == QLatin1String("leftover"))
        WriteFileBytes(folder + QStringLiteral("/body-0123456789abcdef"), "half a body");
    else if (planted == QLatin1String("link"))
        QVERIFY(QFile::link(work->filePath(QStringLiteral("outside")), folder));
    else if (planted == QLatin1String("file"))
        WriteFileBytes(folder, "in the way");
    writeConfig({base(1)});

    auto window = start();
    QVERIFY(runToEnd(*window));
    QVERIFY(gameStarted());
    QCOMPARE(GameFiles(game()), published);
    // exists() follows links and is false for one whose target is gone, so a remaining link needs
    // the second test.
    QVERIFY2(!QFileInfo::exists(folder) && !QFileInfo(folder).isSymLink(),
             "the temporary folder outlives the run");
    // With the link planted, both emptying the temporary folder and writing bodies into it could
    // reach this folder. Its one file must be all that it holds.
    QCOMPARE(TreeContents(work->filePath(QStringLiteral("outside"))),
             (QMap<QString, QByteArray> {{QStringLiteral("keep.txt"), "keep"}}));
}

// A link at the file itself is replaced by a real file. A link in place of the folder is left
// standing and the file below it counts as not writable.
void TestSequence::plantedEntriesAreReplacedNeverFollowed_data()
{
    QTest::addColumn<QString>("planted"); // what stands in the game folder before the run
    QTest::addColumn<bool>("replaced"); // whether data/a.dat then holds the published bytes
    QTest::newRow("folder linked outside") << "folder link" << false;
    QTest::newRow("pipe at the file") << "pipe" << true;
    QTest::newRow("file linked to an endless device") << "device link" << true;
    QTest::newRow("file linked to a same file outside") << "file link" << true;
}

// Links, pipes and devices that someone put in the game folder: the scan neither waits on
// them nor reads through them, and no body is written through a link to a folder.
void TestSequence::plantedEntriesAreReplacedNeverFollowed()
{
    QFETCH(QString, planted);
    QFETCH(bool, replaced);
    const QString path = QStringLiteral("data/a.dat");
    PublishMirror(mirror(), {{path, "new"}});
    const QString outside = work->filePath(QStringLiteral("outside"));
    // same.dat has the published bytes on purpose: a scan that read through the link would take
    // data/a.dat for up to date and leave the link there. a.dat holds old bytes, so a body written
    // through the folder link would show.
    const QMap<QString, QByteArray> outsideFiles
        = {{QStringLiteral("a.dat"), "old"}, {QStringLiteral("same.dat"), "new"}};
    for (auto it = outsideFiles.cbegin(); it != outsideFiles.cend(); ++it)
        WriteFileBytes(outside + QLatin1Char('/') + it.key(), it.value());
    // The parent folder must exist before anything can be planted in it. For the folder link, data
    // itself must not exist yet, as the link takes that name.
    QVERIFY(QDir().mkpath(game()));
    if (planted == QLatin1String("folder link")) {
        QVERIFY(QFile::link(outside, game(QStringLiteral("data"))));
    } else {
        QVERIFY(QDir().mkpath(game(QStringLiteral("data"))));
        const QByteArray at = QFile::encodeName(game(path));
        if (planted == QLatin1String("pipe"))
            QCOMPARE(::mkfifo(at.constData(), 0600), 0);
        else
            QVERIFY(QFile::link(planted == QLatin1String("device link")
                                    ? QStringLiteral("/dev/zero")
                                    : outside + QStringLiteral("/same.dat"),
                                game(path)));
    }
    writeConfig({base(1)});

    auto window = start();
    QVERIFY2(runToEnd(*window), "the updater hung");
    // A file that could not be written keeps the game from starting, with a box that says so.
    if (replaced)
        QVERIFY(gameStarted());
    else
        QCOMPARE(boxes->texts.size(), 1);
    // Whatever was planted, nothing outside the game folder may be changed, added or removed.
    QCOMPARE(TreeContents(outside), outsideFiles);
    QCOMPARE(logLines().contains(SuccessLine + path), replaced);
    if (replaced) {
        QVERIFY(!QFileInfo(game(path)).isSymLink());
        QCOMPARE(ReadFileBytes(game(path)), QByteArray("new"));
    } else {
        QVERIFY(QFileInfo(game(QStringLiteral("data"))).isSymLink());
        QVERIFY(logLines().contains(Expected::WriteFailedLine + QStringLiteral("game/") + path));
    }
}

void TestSequence::invalidManifestUrlStopsSequence()
{
    // The empty server entry with an empty manifest path gives an empty URL; whichever server
    // the run starts on, the rotation reaches it.
    writeConfig({}, QStringLiteral("RelativePathMajFile=\n"));

    auto window = start();
    // Waits for the box, not for the end of the run: this error leaves the window open, so
    // runToEnd() would only time out.
    QVERIFY(QTest::qWaitFor([&] { return !boxes->texts.isEmpty(); }, 10000));
    QCOMPARE(boxes->texts, QStringList {QStringLiteral("Erreur|Url non valide!")});
    // Gives the event loop time to do whatever would wrongly follow the box, such as closing the
    // window or starting another transfer, before the state is checked.
    QTest::qWait(100);
    QVERIFY(window->isVisible());
    QVERIFY(window->manifestItem.transfer == nullptr);
    // The URL line ends right after its prefix because the URL is empty. Nothing may be logged
    // after the error block, which shows that the sequence has stopped.
    QCOMPARE(logLines().mid(logLines().size() - 4),
             (QStringList {ManifestUrlLine, QStringLiteral("--------Erreur-----------"),
                           QStringLiteral("Url non valide!"),
                           QStringLiteral("--------Fin Erreur-----------")}));
}

// A manifest that arrives but cannot be unpacked ends the sequence with a box and is not tried
// again. The scan thread is never created, and the unpacking line stays the last one in the log.
void TestSequence::unpackableManifestStopsSequence()
{
    WriteFileBytes(mirror() + QStringLiteral("/update/updatefile.comp"), "not a zlib stream");
    writeConfig({base(1)});

    auto window = start();
    QVERIFY(QTest::qWaitFor([&] { return !boxes->texts.isEmpty(); }, 10000));
    QCOMPARE(boxes->texts, QStringList {Expected::ExtractBox});
    QVERIFY(window->isVisible());
    QVERIFY(window->retrieverThread == nullptr);
    QCOMPARE(logLines().last(), Expected::UnpackingLine);
}

void TestSequence::closingMidTransferStopsEverything()
{
    PublishMirror(mirror(), {{QStringLiteral("a.dat"), QByteArray(100000, 'n')}});
    WriteFileBytes(game(QStringLiteral("a.dat")), "old");
    setRules({{QStringLiteral("/s1/update/files/a.dat"),
               QJsonObject {{QStringLiteral("action"), "stall"}}}});
    writeConfig({base(1)});

    auto window = start();
    // The request must have reached the server before the window goes, otherwise the test would
    // close it ahead of the transfer.
    QVERIFY(
        QTest::qWaitFor([&] { return !requestsFor(QStringLiteral("a.dat")).isEmpty(); }, 10000));
    QTest::qWait(100); // half the body has streamed to the temporary file
    // QPointer turns null when its object is destroyed. After the window is gone it thus tells
    // whether the thread object went with it, without touching freed memory.
    QPointer<QThread> thread = window->retrieverThread.get();
    QVERIFY(thread);
    QElapsedTimer clock;
    clock.start();
    window.reset();
    // The server is still holding back the rest of the body. Closing has to drop the transfer, not
    // wait for it.
    QVERIFY(clock.elapsed() < 2000);
    QVERIFY(thread.isNull());
    QCOMPARE(ReadFileBytes(game(QStringLiteral("a.dat"))), QByteArray("old"));
    // Closing leaves nothing of the run's own: the unpacked manifest goes too.
    QCOMPARE(gameFiles(), QStringList {QStringLiteral("a.dat")});
}

// The whole setting is taken as one path, blanks included. "start-game.sh --windowed" therefore
// counts as missing, although a start-game.sh stands in the folder: nothing is split off as an
// argument.
void TestSequence::launchGame_data()
{
    QTest::addColumn<QString>("exe");
    QTest::addColumn<bool>("started");
    QTest::addColumn<QString>("logged"); // the start of the line that says why it was not

    const QString missing = QStringLiteral("Exe à lancer inexistant");
    QTest::newRow("path with blanks") << "my game/start game.sh" << true << QString();
    QTest::newRow("missing") << "missing.sh" << false << missing;
    QTest::newRow("missing, with blanks") << "start-game.sh --windowed" << false << missing;
    QTest::newRow("a pipe, never waited on") << "pipe.sh" << false << missing;
    QTest::newRow("not executable")
        << "plain.sh" << false << QStringLiteral("Exe à lancer impossible à démarrer : plain.sh (");
}

// Runs with nothing to download, so that the outcome depends on ExeToLaunch alone. Whether the
// game starts or not, the window closes and the manifest is removed; the exit code and the log
// tell the two apart.
void TestSequence::launchGame()
{
    QFETCH(QString, exe);
    QFETCH(bool, started);
    QFETCH(QString, logged);
    // Nothing to fetch: the scan's empty list ends the sequence at once.
    PublishMirror(mirror(), {{QStringLiteral("same.txt"), "same"}});
    WriteFileBytes(game(QStringLiteral("same.txt")), "same");
    QDir().mkpath(QStringLiteral("my game"));
    // This game also lists what it holds open: nothing of the updater's (its sockets).
    WriteStartGameScript(QStringLiteral("my game/start game.sh"),
                         "for fd in /proc/$$/fd/*; do readlink \"$fd\"; done > game-fds.txt\n"
                         "echo \"$PWD\" >> game-started.txt");
    QCOMPARE(::mkfifo("pipe.sh", 0700), 0);
    // The same script as the working one, written as a plain file, so the missing permission to
    // execute is what stops it.
    WriteFileBytes(QStringLiteral("plain.sh"), ReadFileBytes(QStringLiteral("start-game.sh")));
    writeConfig({base(1)}, QStringLiteral("ExeToLaunch=%1\n").arg(exe));

    auto window = start();
    auto *total = window->findChild<QProgressBar *>(QStringLiteral("progressBarTotal"));
    QVERIFY(runToEnd(*window));
    if (started) {
        // The script writes game-started.txt after its list of open files, so once this returns
        // true the list is complete and can be read.
        QVERIFY(gameStarted());
        const QByteArray held = ReadFileBytes(QStringLiteral("game-fds.txt"));
        // An empty list would pass the search for sockets without proving anything, hence the
        // check that something was listed.
        QVERIFY2(!held.isEmpty() && !held.contains("socket:"), held.constData());
    } else
        QVERIFY(!QTest::qWaitFor([] { return QFile::exists(QStringLiteral("game-started.txt")); },
                                 300));
    QCOMPARE(window->ExitCode(),
             int(started ? ExitStatus::GameStarted : ExitStatus::GameNotStarted));
    QVERIFY(total->isHidden()); // the bars never appeared
    QVERIFY(!QFile::exists(game(QStringLiteral("updatefile.xml"))));
    const QStringList log = logLines();
    // A game that does not start is logged with the system's reason.
    const QStringList said = log.filter(QStringLiteral("Exe à lancer"));
    QCOMPARE(said.size(), logged.isEmpty() ? 0 : 1);
    // A line that ends in "()" would have an empty reason between its brackets.
    if (!logged.isEmpty())
        QVERIFY2(said.first().startsWith(logged) && !said.first().endsWith(QStringLiteral("()")),
                 qPrintable(said.first()));
    QCOMPARE(log.last(), QStringLiteral("Suppression de game\\updatefile.xml"));
}

// Units are steps of 1024. 300000 bytes in 1500 ms are 200000 B/s: divided by 1024 that is 195
// kB/s, and times 8, divided by 1048576, it is 1.53 Mbps. Kilo values are whole numbers and mega
// values have two decimals.
void TestSequence::speedText_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<bool>("inBytes");
    QTest::addColumn<QString>("text");

    QTest::newRow("200000 B/s in bytes") << qint64(300000) << qint64(1500) << true << "195 kB/s";
    QTest::newRow("200000 B/s in bits") << qint64(300000) << qint64(1500) << false << "1.53 Mbps";
    QTest::newRow("2.5 MB/s in bytes") << qint64(5000000) << qint64(2000) << true << "2.38 MB/s";
    QTest::newRow("2.5 MB/s in bits") << qint64(5000000) << qint64(2000) << false << "19.07 Mbps";
    QTest::newRow("kilo band edge") << qint64(1024) << qint64(1000) << true << "1 kB/s";
    QTest::newRow("kilo band edge in bits") << qint64(128) << qint64(1000) << false << "1 kBps";
    QTest::newRow("mega band edge") << qint64(1048576) << qint64(1000) << true << "1.00 MB/s";
    QTest::newRow("below a kilo") << qint64(512) << qint64(1000) << true << "512 B/s";
    QTest::newRow("below a kilo in bits") << qint64(64) << qint64(1000) << false << "512 bps";
    QTest::newRow("nothing yet") << qint64(0) << qint64(1000) << true << "0 B/s";
    // No rate can be worked out from zero milliseconds, so the text is empty instead of dividing
    // by zero.
    QTest::newRow("no time passed") << qint64(4096) << qint64(0) << true << QString();
    // 5 x 2^30 bytes do not fit in 32 bits, so this row fails if any step of the calculation is
    // done in int.
    QTest::newRow("beyond 4 GiB") << (qint64(5) << 30) << qint64(1000) << true << "5120.00 MB/s";
}

void TestSequence::speedText()
{
    QFETCH(qint64, bytes);
    QFETCH(qint64, elapsedMs);
    QFETCH(bool, inBytes);
    QFETCH(QString, text);
    QCOMPARE(SpeedText(bytes, elapsedMs, inBytes), text);
}

// Calls the progress handler directly with chosen numbers, which a real transfer on the loopback
// server could not provide: an unknown size, 5 GiB, and zero.
void TestSequence::progressDisplay()
{
    // Selects bytes per second, which the " MB/s" ending expected below depends on.
    writeConfig({base(1)}, QStringLiteral("SpeedInBits=false\n"));
    auto window = start();
    window->StopUpdateSequence(); // only the direct calls below drive the display
    auto *bar = window->findChild<QProgressBar *>(QStringLiteral("progressBarFile"));
    auto *speed = window->findChild<QLabel *>(QStringLiteral("Lb_speed"));
    QVERIFY(bar && speed);

    // Recognisable values for label and bar, so that a call that should change nothing can be told
    // from one that does.
    speed->setText(QStringLiteral("before"));
    bar->setRange(0, 100);
    bar->setValue(40);
    window->progressionDownload(1000, -1); // no total size: nothing changes
    QCOMPARE(speed->text(), QStringLiteral("before"));
    QCOMPARE(bar->value(), 40);

    // A file of 5 GiB, half received: the bar's range is scaled, never negative.
    window->transferTimer.start();
    // Some time has to pass on the timer just started, since the speed text is empty as long as
    // zero milliseconds have elapsed.
    QTest::qWait(20);
    // 5368709120, more than the int range of QProgressBar can hold. That is why the check is on
    // the proportion of value to maximum and not on either number.
    const qint64 total = qint64(5) << 30;
    window->progressionDownload(total / 4, total);
    window->progressionDownload(total / 2, total);
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(double(bar->value()) / bar->maximum(), 0.5);
    // The speed text is built when the window paints next.
    QTRY_VERIFY2_WITH_TIMEOUT(speed->text().endsWith(QStringLiteral(" MB/s")),
                              qPrintable(speed->text()), 1000);
    QVERIFY(!speed->text().startsWith(QLatin1Char('-')));

    window->progressionDownload(0, 0); // an empty file: a busy bar
    QCOMPARE(bar->maximum(), 0);
}

// While a file is retried the activity text says which attempt on which server, and the
// caption counts the bytes of the whole update.
void TestSequence::retryAndBytesShown()
{
    PublishMirror(
        mirror(),
        {{QStringLiteral("a.dat"), "new a"}, {QStringLiteral("b.dat"), QByteArray(2000, 'b')}});
    // The first file request fails, the second attempt at a.dat drips its five bytes over
    // half a second (the rules apply in the order of their keys).
    setRules({{QStringLiteral("/s1/update/files/*"),
               QJsonObject {{QStringLiteral("action"), "500"}, {QStringLiteral("times"), 1}}},
              {QStringLiteral("/s1/update/files/a.dat"),
               QJsonObject {{QStringLiteral("action"), "drip"}}}});
    writeConfig({base(1)});

    auto window = start();
    auto *activity = window->findChild<QLabel *>(QStringLiteral("Lb_currentFile"));
    auto *caption = window->findChild<QLabel *>(QStringLiteral("Lb_currentFile_2"));
    // Polls while the slow second attempt is running; a fast one could be over between two looks
    // at the label. Server 1 of 4 is the mirror, followed by the three built-in ones.
    QTRY_COMPARE_WITH_TIMEOUT(
        activity->text(),
        QStringLiteral(
            "T\u00e9l\u00e9chargement du fichier a.dat (essai 2 sur 3, serveur 1 sur 4)"),
        10000);
    QVERIFY2(caption->text().startsWith(QStringLiteral("Progression Totale \u2014 ")),
             qPrintable(caption->text()));
    // The total is that of both files, 5 + 2000 = 2005 bytes, shown as 2,0 ko. It does not depend
    // on which file is being fetched.
    QVERIFY(caption->text().endsWith(QStringLiteral(" sur 2,0 ko")));
    QVERIFY(runToEnd(*window));
    QCOMPARE(ReadFileBytes(game(QStringLiteral("a.dat"))), QByteArray("new a"));
}

// In each row the slash may come from the base URL, the configured path or both, and must still
// appear once. An empty RelativePathFiles puts the files directly under the server's base.
void TestSequence::serverUrlEndingInSlash_data()
{
    QTest::addColumn<QString>("slashes"); // after the server's base URL
    QTest::addColumn<QString>("extra");
    QTest::addColumn<QString>("fileRequest");
    QTest::newRow("default paths") << "/" << QString() << "/s1/update/files/data/a.dat";
    QTest::newRow("files at the root") << "/"
                                       << "RelativePathFiles=\n"
                                       << "/s1/data/a.dat";
    QTest::newRow("two final slashes") << "//" << QString() << "/s1/update/files/data/a.dat";
    QTest::newRow("files path ending in a slash") << "/"
                                                  << "RelativePathFiles=/update/files/\n"
                                                  << "/s1/update/files/data/a.dat";
}

// A base URL written with a final slash asks for every path with a single slash.
void TestSequence::serverUrlEndingInSlash()
{
    QFETCH(QString, slashes);
    QFETCH(QString, extra);
    QFETCH(QString, fileRequest);
    PublishMirror(mirror(), {{QStringLiteral("data/a.dat"), "new a"}});
    // the files straight below the server's folder as well
    WriteFileBytes(mirror() + QStringLiteral("/data/a.dat"), "new a");
    writeConfig({base(1) + slashes}, extra);

    auto window = start();
    QVERIFY(runToEnd(*window));
    QVERIFY(gameStarted());
    // Compares every request of the run, so a first try with a doubled slash that was then
    // corrected would be noticed too.
    QCOMPARE(requests(), (QStringList {QStringLiteral("/s1/update/updatefile.comp"), fileRequest}));
}

// An edit of the files' path made while a file comes counts from its next attempt.
void TestSequence::filesPathReadAtEveryAttempt()
{
    const QByteArray body(100000, 'n');
    PublishMirror(mirror(), {{QStringLiteral("a.dat"), body}});
    WriteFileBytes(mirror() + QStringLiteral("/other/a.dat"), body);
    // The stall is not limited by "times", so a retry at the old address would meet it again. Only
    // an attempt that uses the new path can finish the file.
    setRules({{QStringLiteral("/s1/update/files/a.dat"),
               QJsonObject {{QStringLiteral("action"), "stall"}, {QStringLiteral("seconds"), 1}}}});
    writeConfig({base(1)});

    auto window = start();
    // The setting may change only once the first request is out. Written earlier, it could already
    // apply to that attempt, and the old path would never be asked for.
    QVERIFY(
        QTest::qWaitFor([&] { return !requestsFor(QStringLiteral("a.dat")).isEmpty(); }, 10000));
    writeConfig({base(1)}, QStringLiteral("RelativePathFiles=/other\n"));
    QVERIFY(runToEnd(*window));
    QCOMPARE(requestsFor(QStringLiteral("a.dat")),
             (QStringList {QStringLiteral("/s1/update/files/a.dat"),
                           QStringLiteral("/s1/other/a.dat")}));
    QCOMPARE(ReadFileBytes(game(QStringLiteral("a.dat"))), body);
}

// Widgets need an application object, which the main function made here provides. The include
// after it brings in moc's output, needed because a class with Q_OBJECT is declared in a source
// file and not in a header.
QTEST_MAIN(TestSequence)
#include "tst_sequence.moc"
