// zey.updater.gui end to end: the real binary (offscreen) in a working directory of its own,
// against nginx on loopback serving a published mirror tree.
#include "../support/BinaryRun.h"
#include "../support/GameDirectory.h"
#include "../support/NginxServer.h"
#include "../support/TestMirror.h"
#include "../support/UpdaterLog.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

using Expected::ManifestUrlLine;
using Expected::SuccessLine;

} // namespace

// Each test follows the same path: publish a tree into a mirror, reserve ports, start nginx on
// them, write config.ini with the server addresses, run the updater, then look at work/game, the
// updater's log and nginx's access log. The order matters because the configuration needs the
// ports and the updater needs running servers. init rebuilds the whole directory tree for every
// test and data row.
class TestEndToEnd : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void staleGameBecomesPublishedOne();
    void deadServerAmongLiveOnes();
    void staleMirrorIsFailedOver();
    void bigFileIsStreamed();
    void bigFileIsUpdatedByBlocks_data();
    void bigFileIsUpdatedByBlocks();

private:
    // Names are relative to the temporary root, so this may be called only between init and
    // cleanup.
    QString path(const QString &name) const { return root->filePath(name); }
    bool publish(const QString &mirror);
    bool startNginx(const QList<NginxSite> &sites)
    {
        return nginx.start(QStringLiteral(ZEY_NGINX), path(QStringLiteral("nginx")), sites);
    }
    void writeConfig(const QStringList &servers, const QString &extra = QString());
    int runUpdater(qint64 *peakRssKiB = nullptr);
    QStringList logLines() const;
    bool gameStarted() const;

    std::unique_ptr<QTemporaryDir> root;
    NginxServer nginx;
    // Serves both as the source of the published tree and as the expected content of the updated
    // game folder, so a test that adds files to the tree should keep it in step if it compares
    // against it.
    QMap<QString, QByteArray> published;
};

void TestEndToEnd::init()
{
    root = std::make_unique<QTemporaryDir>();
    QVERIFY(root->isValid());
    // nginx's workers run unprivileged: the whole tree must be readable by others.
    QVERIFY(OpenToNginx(root->path()));
    for (const char *folder : {"published", "mirror", "nginx", "work/game"})
        QVERIFY(QDir().mkpath(path(QLatin1String(folder))));

    // Besides plain files the set has an empty one, nested folders, and a name with a blank, a
    // plus sign and parentheses, which must survive the way through a URL and back to the disk.
    published = {
        {QStringLiteral("ZEY.dat"), "game data\n"},
        {QStringLiteral("readme.txt"), "read me\n"},
        {QStringLiteral("data/a.dat"), QByteArray(150000, 'a') + "end"},
        {QStringLiteral("data/empty.bin"), QByteArray()},
        {QStringLiteral("data/maps/m1.map"), "map one\n"},
        {QStringLiteral("folder with blank/x+y (1).txt"), "odd name\n"},
    };
    for (auto it = published.cbegin(); it != published.cend(); ++it)
        WriteFileBytes(path(QStringLiteral("published/") + it.key()), it.value());

    // The stale installation: one file up to date, one outdated, the rest missing.
    WriteFileBytes(path(QStringLiteral("work/game/readme.txt")), "read me\n");
    // Shorter than the published file and different in content, so this one has to be replaced,
    // while readme.txt above is already current and must not be downloaded.
    WriteFileBytes(path(QStringLiteral("work/game/data/a.dat")), "outdated");
    // The script stands in for the game: it records the directory it was started in, and the file
    // it writes is the evidence that gameStarted waits for.
    WriteStartGameScript(path(QStringLiteral("work/start-game.sh")),
                         "echo \"started in $PWD\" > game-started.txt");
}

void TestEndToEnd::cleanup()
{
    // nginx works inside the temporary tree, so it has to stop before that tree is deleted.
    nginx.stop();
    root.reset();
}

bool TestEndToEnd::publish(const QString &mirror)
{
    const BinaryRun run
        = RunBinary(QStringLiteral(ZEY_PUBLISH_EXE),
                    {QStringLiteral("--quiet"), path(QStringLiteral("published")), mirror}, 120000);
    // The tool's error text goes to the test log here, since the QVERIFY in the caller reports
    // nothing beyond a false result.
    if (run.exitCode != 0) {
        qWarning("publishing failed: %s", qPrintable(run.err));
        return false;
    }
    return true;
}

void TestEndToEnd::writeConfig(const QStringList &servers, const QString &extra)
{
    WriteTestConfig(path(QStringLiteral("work/config.ini")), servers,
                    QStringLiteral("TransferTimeout=10\n") + extra);
}

// Returns the exit code of the updater. If the caller passes peakRssKiB, it receives the peak
// memory in KiB, or -1 when no measurement was possible.
int TestEndToEnd::runUpdater(qint64 *peakRssKiB)
{
    QProcessEnvironment environment = OffscreenEnvironment();
    environment.insert(QStringLiteral("LANG"), QStringLiteral("fr_FR.UTF-8"));
    // LC_ALL would outrank LANG, and a value inherited from the caller would then change the
    // culture line that the log comparison expects.
    environment.remove(QStringLiteral("LC_ALL"));
    const QString timeTool = QStringLiteral(ZEY_TIME);
    // The time tool is used on request and where it exists; without it the updater runs directly
    // and the test goes on unmeasured.
    const bool timed = peakRssKiB && !timeTool.isEmpty() && QFile::exists(timeTool);
    // A message box would wait for a player: a run that does not end by itself has failed.
    const BinaryRun run = timed
        ? RunBinary(timeTool, {QStringLiteral("-v"), QStringLiteral(ZEY_UPDATER_EXE)}, 90000,
                    path(QStringLiteral("work")), environment)
        : RunBinary(QStringLiteral(ZEY_UPDATER_EXE), {}, 90000, path(QStringLiteral("work")),
                    environment);
    if (peakRssKiB) {
        // With -v the time tool writes its report to standard error after the program's own
        // output, so the figure is searched for in run.err. The tool passes on the exit code of
        // the program it ran.
        const QRegularExpression peak(
            QStringLiteral("Maximum resident set size \\(kbytes\\): (\\d+)"));
        const auto match = peak.match(run.err);
        *peakRssKiB = match.hasMatch() ? match.captured(1).toLongLong() : -1;
    }
    return run.exitCode;
}

QStringList TestEndToEnd::logLines() const
{
    return ReadLogLines(path(QStringLiteral("work/log.txt")));
}

bool TestEndToEnd::gameStarted() const
{
    // The script runs as a process of its own and may write its file shortly after the updater has
    // ended, so its appearance is polled for up to three seconds.
    return QTest::qWaitFor(
        [this] { return QFile::exists(path(QStringLiteral("work/game-started.txt"))); }, 3000);
}

void TestEndToEnd::staleGameBecomesPublishedOne()
{
    QVERIFY(publish(path(QStringLiteral("mirror"))));
    const quint16 port = FreeLoopbackPorts(1).first();
    QVERIFY(startNginx({{port, path(QStringLiteral("mirror")), {}, {}, {}, {}}}));
    const QString server = QStringLiteral("http://127.0.0.1:%1").arg(port);
    writeConfig({server});

    QCOMPARE(runUpdater(), 0);
    QVERIFY(gameStarted());
    // The game must be started from the updater's working directory, not from the game folder
    // below it. trimmed removes the newline that echo adds.
    QCOMPARE(ReadFileBytes(path(QStringLiteral("work/game-started.txt"))).trimmed(),
             "started in " + path(QStringLiteral("work")).toUtf8());
    // Byte-identical, with no manifest or temporary file left behind.
    QCOMPARE(GameFiles(path(QStringLiteral("work/game"))), published);

    QStringList log = WithoutBuiltinManifestFailures(logLines());
    // The order in which the files arrive is not part of the expectation, so the success lines are
    // taken out and compared sorted. The rest of the log is compared in order afterwards.
    QStringList successes = log.filter(SuccessLine);
    successes.sort();
    QStringList expectedSuccesses;
    // Six files are published and readme.txt is already up to date, which leaves five success
    // lines. One for readme.txt would mean a needless download.
    for (const QString &file : published.keys()) {
        if (file != QLatin1String("readme.txt"))
            expectedSuccesses.append(SuccessLine + file);
    }
    expectedSuccesses.sort();
    QCOMPARE(successes, expectedSuccesses);
    // Takes out one log line for each success already checked, so that what remains can be
    // compared exactly.
    for (const QString &line : successes)
        log.removeOne(line);
    // The remaining twelve lines must match in content and order, so a new, lost or moved message
    // in the updater's log has to be reflected here.
    QCOMPARE(log,
             (QStringList {
                 QStringLiteral("La culture courante est fr_FR"),
                 QStringLiteral("Avant setupUi."),
                 QStringLiteral("Initilialisation de l'updater."),
                 QStringLiteral("Lecture des settings"),
                 QStringLiteral("PathToUpdate : game"),
                 QStringLiteral("Lancement du processus"),
                 ManifestUrlLine + server + QStringLiteral("/update/updatefile.comp"),
                 QStringLiteral("Lancement du téléchargement du fichier de mise à jour."),
                 Expected::ManifestDownloadedLine,
                 QStringLiteral(
                     "Fichier de mise à jour non authentifié (aucune clé publique configurée)."),
                 Expected::UnpackingLine,
                 QStringLiteral("Suppression de game\\updatefile.xml"),
             }));
}

void TestEndToEnd::deadServerAmongLiveOnes()
{
    QVERIFY(publish(path(QStringLiteral("mirror"))));
    // The three ports are requested together so that they differ from one another.
    const QList<quint16> ports = FreeLoopbackPorts(3);
    const quint16 first = ports[0];
    // No nginx site is set up on this port, so a connection to it finds nobody listening.
    const quint16 dead = ports[1];
    const quint16 second = ports[2];
    // The manifest comes from the first server only, which lacks data/a.dat: that file moves
    // on through the dead server to the second one.
    QVERIFY(startNginx({{first,
                         path(QStringLiteral("mirror")),
                         {QStringLiteral("/update/files/data/a.dat")},
                         {},
                         {},
                         {}},
                        {second,
                         path(QStringLiteral("mirror")),
                         {QStringLiteral("/update/updatefile.comp")},
                         {},
                         {},
                         {}}}));
    const auto url = [](quint16 port) { return QStringLiteral("http://127.0.0.1:%1").arg(port); };
    // The order of the servers is part of the test: the dead one stands between the two live ones,
    // so failing over has to pass it.
    writeConfig({url(first), url(dead), url(second)});

    QCOMPARE(runUpdater(), 0);
    QVERIFY(gameStarted());
    QCOMPARE(GameFiles(path(QStringLiteral("work/game"))), published);
    // Two servers fail to deliver this file, the first and the dead one, and six lines are
    // expected for it. That agrees with the three that staleMirrorIsFailedOver expects for a
    // single bad server.
    QCOMPARE(logLines().filter(QStringLiteral(") : data/a.dat")).size(), 6);
    // Shows that the file really came from the last server, with a full answer.
    QVERIFY(nginx.accessLog(second).contains("GET /update/files/data/a.dat HTTP/1.1\" 200"));
}

void TestEndToEnd::staleMirrorIsFailedOver()
{
    QVERIFY(publish(path(QStringLiteral("mirror"))));
    // Both mirrors are published from the same tree, so their manifests list the same key for
    // data/a.dat. Replacing the file afterwards leaves the manifest unchanged, and the bytes
    // served no longer fit the key.
    QVERIFY(publish(path(QStringLiteral("stale"))));
    // The stale mirror still lists the new data/a.dat but serves other bytes for it.
    WriteFileBytes(path(QStringLiteral("stale/update/files/data/a.dat")), "yesterday's bytes");
    const QList<quint16> ports = FreeLoopbackPorts(2);
    const quint16 stale = ports[0];
    const quint16 good = ports[1];
    // The good server withholds its manifest, so the updater has to take it from the stale mirror
    // and notice the wrong bytes through the key alone.
    QVERIFY(startNginx({{stale, path(QStringLiteral("stale")), {}, {}, {}, {}},
                        {good,
                         path(QStringLiteral("mirror")),
                         {QStringLiteral("/update/updatefile.comp")},
                         {},
                         {},
                         {}}}));
    writeConfig({QStringLiteral("http://127.0.0.1:%1").arg(stale),
                 QStringLiteral("http://127.0.0.1:%1").arg(good)});

    QCOMPARE(runUpdater(), 0);
    QVERIFY(gameStarted());
    QCOMPARE(GameFiles(path(QStringLiteral("work/game"))), published);
    // The stale mirror's bytes are refused three times before the file comes from the other
    // server, and each refusal is logged.
    QCOMPARE(
        logLines().filter(QStringLiteral("ne correspond pas à sa clé SHA-1 : data/a.dat")).size(),
        3);
}

void TestEndToEnd::bigFileIsStreamed()
{
    // A sparse file: quick to make, and far more than the updater may hold in memory.
    const qint64 size = qint64(512) << 20;
    published.clear();
    {
        // The inner block closes the file before the publishing tool reads it.
        QFile big(path(QStringLiteral("published/big.bin")));
        QVERIFY(big.open(QIODevice::WriteOnly));
        // Enlarging an empty file writes no data; where the file system supports it, the 512 MiB
        // take up almost no space and read as zeros.
        QVERIFY(big.resize(size));
    }
    QVERIFY(publish(path(QStringLiteral("mirror"))));
    const quint16 port = FreeLoopbackPorts(1).first();
    QVERIFY(startNginx({{port, path(QStringLiteral("mirror")), {}, {}, {}, {}}}));
    writeConfig({QStringLiteral("http://127.0.0.1:%1").arg(port)});

    qint64 peakKiB = -1;
    QCOMPARE(runUpdater(&peakKiB), 0);
    QVERIFY(gameStarted());
    QFile received(path(QStringLiteral("work/game/big.bin")));
    // Comparing the size keeps the test from loading 512 MiB itself.
    QCOMPARE(received.size(), size);
    QVERIFY(logLines().contains(SuccessLine + QStringLiteral("big.bin")));
    // Without a measurement the value is -1 and the memory limit is not checked, while the
    // download itself has still been tested.
    if (peakKiB > 0) {
        qInfo("peak resident memory of the updater for a 512 MiB file: %lld KiB", peakKiB);
        // About 37 MiB in a plain build, near 250 MiB under AddressSanitizer (its quarantine);
        // a body held in memory would need 512 MiB more than the program itself.
        QVERIFY2(peakKiB < 400 * 1024, "the body must stream to disk, not into memory");
    }
}

void TestEndToEnd::bigFileIsUpdatedByBlocks_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<bool>("byBlocks");
    // The text is appended to config.ini as it stands, so it brings its own newline. The second
    // row adds nothing and thereby tests the default.
    QTest::newRow("BigFileUpdates=true") << QStringLiteral("BigFileUpdates=true\n") << true;
    QTest::newRow("default: one request") << QString() << false;
}

// An old copy of a big file with a block rewritten and bytes inserted: with BigFileUpdates the
// updater fetches the map that the tool published beside it and only the changed stretches, as
// ranges; without, the whole file in one request.
void TestEndToEnd::bigFileIsUpdatedByBlocks()
{
    QFETCH(QString, setting);
    QFETCH(bool, byBlocks);
    // 9 MiB is above the 4 MiB from which the publishing tool writes a block map.
    QByteArray big(9 << 20, Qt::Uninitialized);
    QRandomGenerator(14).fillRange(reinterpret_cast<quint32 *>(big.data()), big.size() / 4);
    published.insert(QStringLiteral("data/big.pak"), big);
    WriteFileBytes(path(QStringLiteral("published/data/big.pak")), big);
    QByteArray old = big;
    // Offset 1 << 20 is the start of block 256, so the 4096 bytes spoil exactly that block. The
    // insertion at 5 << 20 falls between blocks 1279 and 1280 and merely shifts the later ones by
    // 1000 bytes. One block of the new file is therefore missing from the old copy.
    old.replace(1 << 20, 4096, QByteArray(4096, 'x')).insert(5 << 20, QByteArray(1000, 'y'));
    WriteFileBytes(path(QStringLiteral("work/game/data/big.pak")), old);
    QVERIFY(publish(path(QStringLiteral("mirror"))));
    const quint16 port = FreeLoopbackPorts(1).first();
    QVERIFY(startNginx({{port, path(QStringLiteral("mirror")), {}, {}, {}, {}}}));
    writeConfig({QStringLiteral("http://127.0.0.1:%1").arg(port)}, setting);

    QCOMPARE(runUpdater(), 0);
    QVERIFY(gameStarted());
    QVERIFY(ReadFileBytes(path(QStringLiteral("work/game/data/big.pak"))) == big);
    // nginx's log: "GET /update/files/data/big.pak HTTP/1.1" STATUS BYTES
    const QRegularExpression line(
        QStringLiteral("\"GET /update/files/data/big\\.pak(\\.blockmap)? [^\"]*\" (\\d+) (\\d+)"));
    int maps = 0;
    qint64 fileBytes = 0;
    const QStringList entries = QString::fromUtf8(nginx.accessLog(port)).split(QLatin1Char('\n'));
    for (const QString &entry : entries) {
        const QRegularExpressionMatch match = line.match(entry);
        if (!match.hasMatch())
            continue;
        // The first group matches for requests of the map, which are counted apart so that their
        // bytes do not mix with those of the file.
        if (!match.captured(1).isEmpty()) {
            ++maps;
            continue;
        }
        // Range requests are answered with 206 and a plain download with 200, so a fallback to the
        // whole file, or a request that failed, shows up here.
        QCOMPARE(match.captured(2), byBlocks ? QStringLiteral("206") : QStringLiteral("200"));
        fileBytes += match.captured(3).toLongLong();
    }
    if (!byBlocks) {
        QCOMPARE(maps, 0);
        // The sum equals the file size only if its bytes were sent exactly once.
        QCOMPARE(fileBytes, qint64(big.size()));
        return;
    }
    QCOMPARE(maps, 1);
    // One changed block needs 4096 bytes, and the limit of 16384 leaves room for a few more. The
    // lower bound makes sure that ranges of the file were requested at all.
    QVERIFY2(fileBytes > 0 && fileBytes <= 4 * 4096, qPrintable(QString::number(fileBytes)));
}

// The test itself needs no window, as the updater with its interface runs in a process of its own.
QTEST_GUILESS_MAIN(TestEndToEnd)
#include "tst_e2e.moc"
