// zey.updater.gui end to end: the real binary (offscreen) in a working directory of its own,
// against nginx on loopback serving a published mirror tree.
#include "../support/TestMirror.h"
#include "../support/UpdaterLog.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

const QString ManifestUrlLine = QStringLiteral("Url du fichier de mise à jour : ");
const QString SuccessLine = QStringLiteral("Telechargement réussi du fichier : ");

// Distinct loopback ports that nothing listens on: all probes stay open until each has one.
QList<quint16> FreePorts(int count)
{
    QList<std::shared_ptr<QTcpServer>> probes;
    QList<quint16> ports;
    for (int i = 0; i < count; ++i) {
        probes.append(std::make_shared<QTcpServer>());
        probes.last()->listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
        ports.append(probes.last()->serverPort());
    }
    return ports;
}

QMap<QString, QByteArray> TreeContents(const QString &root)
{
    QMap<QString, QByteArray> tree;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        tree.insert(QDir(root).relativeFilePath(path), ReadFileBytes(path));
    }
    return tree;
}

// One server block of the test's nginx: a port, a document root and paths that answer 404.
struct Site {
    quint16 port;
    QString root;
    QStringList missing;
};

} // namespace

class TestEndToEnd : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void staleGameBecomesPublishedOne();
    void deadServerAmongLiveOnes();
    void staleMirrorIsFailedOver();
    void bigFileIsStreamed();

private:
    QString path(const QString &name) const { return root->filePath(name); }
    bool publish(const QString &mirror);
    bool startNginx(const QList<Site> &sites);
    void writeConfig(const QStringList &servers);
    int runUpdater(qint64 *peakRssKiB = nullptr);
    QStringList logLines() const;
    bool gameStarted() const;

    std::unique_ptr<QTemporaryDir> root;
    QProcess nginx;
    QMap<QString, QByteArray> published;
};

void TestEndToEnd::init()
{
    root = std::make_unique<QTemporaryDir>();
    QVERIFY(root->isValid());
    // nginx's workers run unprivileged: the whole tree must be readable by others.
    QVERIFY(QFile::setPermissions(root->path(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                      | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                      | QFile::ExeOther));
    for (const char *folder : {"published", "mirror", "nginx", "work/game"})
        QVERIFY(QDir().mkpath(path(QLatin1String(folder))));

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
    WriteFileBytes(path(QStringLiteral("work/game/data/a.dat")), "outdated");
    WriteFileBytes(path(QStringLiteral("work/start-game.sh")),
                   "#!/bin/sh\necho \"started in $PWD\" > game-started.txt\n");
    QFile::setPermissions(path(QStringLiteral("work/start-game.sh")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void TestEndToEnd::cleanup()
{
    if (nginx.state() != QProcess::NotRunning) {
        nginx.terminate();
        if (!nginx.waitForFinished(5000))
            nginx.kill();
        nginx.waitForFinished();
    }
    root.reset();
}

bool TestEndToEnd::publish(const QString &mirror)
{
#ifdef ZEY_PUBLISH_EXE
    QProcess tool;
    tool.start(QStringLiteral(ZEY_PUBLISH_EXE),
               {QStringLiteral("--quiet"), path(QStringLiteral("published")), mirror});
    if (!tool.waitForFinished(120000) || tool.exitCode() != 0) {
        qWarning("publishing failed: %s", tool.readAllStandardError().constData());
        return false;
    }
#else
    PublishMirror(mirror, TreeContents(path(QStringLiteral("published"))));
#endif
    return true;
}

bool TestEndToEnd::startNginx(const QList<Site> &sites)
{
    const QString prefix = path(QStringLiteral("nginx"));
    QByteArray conf = "daemon off;\nworker_processes 1;\npid " + prefix.toUtf8()
        + "/nginx.pid;\nerror_log " + prefix.toUtf8()
        + "/error.log;\nevents { worker_connections 64; }\nhttp {\n"
          "  default_type application/octet-stream;\n  sendfile on;\n";
    for (const Site &site : sites) {
        conf += "  server {\n    listen 127.0.0.1:" + QByteArray::number(site.port) + ";\n    root "
            + site.root.toUtf8() + ";\n    access_log " + prefix.toUtf8() + "/access-"
            + QByteArray::number(site.port) + ".log;\n";
        for (const QString &missing : site.missing)
            conf += "    location = " + missing.toUtf8() + " { return 404; }\n";
        conf += "  }\n";
    }
    conf += "}\n";
    WriteFileBytes(prefix + QStringLiteral("/nginx.conf"), conf);

    nginx.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    nginx.start(QStringLiteral(ZEY_NGINX),
                {QStringLiteral("-e"), prefix + QStringLiteral("/error.log"), QStringLiteral("-c"),
                 prefix + QStringLiteral("/nginx.conf"), QStringLiteral("-p"), prefix});
    if (!nginx.waitForStarted(5000))
        return false;
    for (const Site &site : sites) {
        const bool up = QTest::qWaitFor(
            [&] {
                QTcpSocket probe;
                probe.connectToHost(QStringLiteral("127.0.0.1"), site.port);
                return probe.waitForConnected(100);
            },
            5000);
        if (!up)
            return false;
    }
    return true;
}

void TestEndToEnd::writeConfig(const QStringList &servers)
{
    WriteFileBytes(path(QStringLiteral("work/config.ini")),
                   "[Config]\nActivateLog=true\nPathToUpdate=game\nExeToLaunch=start-game.sh\n"
                   "TransferTimeout=10\nServerWhereDownload="
                       + servers.join(QLatin1Char(',')).toUtf8() + '\n');
}

int TestEndToEnd::runUpdater(qint64 *peakRssKiB)
{
    QProcess updater;
    updater.setWorkingDirectory(path(QStringLiteral("work")));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("fr_FR.UTF-8"));
    environment.remove(QStringLiteral("LC_ALL"));
    updater.setProcessEnvironment(environment);
    const QString timeTool = QStringLiteral(ZEY_TIME);
    if (peakRssKiB && !timeTool.isEmpty() && QFile::exists(timeTool))
        updater.start(timeTool, {QStringLiteral("-v"), QStringLiteral(ZEY_UPDATER_EXE)});
    else
        updater.start(QStringLiteral(ZEY_UPDATER_EXE), QStringList());
    // A message box would wait for a player: a run that does not end by itself has failed.
    if (!updater.waitForFinished(90000)) {
        updater.kill();
        updater.waitForFinished();
        return -1;
    }
    if (peakRssKiB) {
        const QRegularExpression peak(
            QStringLiteral("Maximum resident set size \\(kbytes\\): (\\d+)"));
        const auto match = peak.match(QString::fromLocal8Bit(updater.readAllStandardError()));
        *peakRssKiB = match.hasMatch() ? match.captured(1).toLongLong() : -1;
    }
    return updater.exitStatus() == QProcess::NormalExit ? updater.exitCode() : -1;
}

QStringList TestEndToEnd::logLines() const
{
    return ReadLogLines(path(QStringLiteral("work/log.txt")));
}

bool TestEndToEnd::gameStarted() const
{
    return QTest::qWaitFor(
        [this] { return QFile::exists(path(QStringLiteral("work/game-started.txt"))); }, 3000);
}

void TestEndToEnd::staleGameBecomesPublishedOne()
{
    QVERIFY(publish(path(QStringLiteral("mirror"))));
    const quint16 port = FreePorts(1).first();
    QVERIFY(startNginx({{port, path(QStringLiteral("mirror")), {}}}));
    const QString server = QStringLiteral("http://127.0.0.1:%1").arg(port);
    writeConfig({server});

    QCOMPARE(runUpdater(), 0);
    QVERIFY(gameStarted());
    QCOMPARE(ReadFileBytes(path(QStringLiteral("work/game-started.txt"))).trimmed(),
             "started in " + path(QStringLiteral("work")).toUtf8());
    // Byte-identical, with no manifest or temporary file left behind.
    QCOMPARE(TreeContents(path(QStringLiteral("work/game"))), published);

    QStringList log = WithoutBuiltinManifestFailures(logLines());
    QStringList successes = log.filter(SuccessLine);
    successes.sort();
    QStringList expectedSuccesses;
    for (const QString &file : published.keys()) {
        if (file != QLatin1String("readme.txt"))
            expectedSuccesses.append(SuccessLine + file);
    }
    expectedSuccesses.sort();
    QCOMPARE(successes, expectedSuccesses);
    for (const QString &line : successes)
        log.removeOne(line);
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
                 QStringLiteral("Fichier de mise à jour téléchargé avec succès."),
                 QStringLiteral(
                     "Fichier de mise à jour non authentifié (aucune clé publique configurée)."),
                 QStringLiteral("Décompression du fichier de maj"),
                 QStringLiteral("Suppression de game\\updatefile.xml"),
             }));
}

void TestEndToEnd::deadServerAmongLiveOnes()
{
    QVERIFY(publish(path(QStringLiteral("mirror"))));
    const QList<quint16> ports = FreePorts(3);
    const quint16 first = ports[0];
    const quint16 dead = ports[1];
    const quint16 second = ports[2];
    // The manifest comes from the first server only, which lacks data/a.dat: that file moves
    // on through the dead server to the second one.
    QVERIFY(startNginx(
        {{first, path(QStringLiteral("mirror")), {QStringLiteral("/update/files/data/a.dat")}},
         {second, path(QStringLiteral("mirror")), {QStringLiteral("/update/updatefile.comp")}}}));
    const auto url = [](quint16 port) { return QStringLiteral("http://127.0.0.1:%1").arg(port); };
    writeConfig({url(first), url(dead), url(second)});

    QCOMPARE(runUpdater(), 0);
    QVERIFY(gameStarted());
    QCOMPARE(TreeContents(path(QStringLiteral("work/game"))), published);
    QCOMPARE(logLines().filter(QStringLiteral(") : data/a.dat")).size(), 6);
    const QByteArray secondLog
        = ReadFileBytes(path(QStringLiteral("nginx/access-%1.log").arg(second)));
    QVERIFY(secondLog.contains("GET /update/files/data/a.dat HTTP/1.1\" 200"));
}

void TestEndToEnd::staleMirrorIsFailedOver()
{
    QVERIFY(publish(path(QStringLiteral("mirror"))));
    QVERIFY(publish(path(QStringLiteral("stale"))));
    // The stale mirror still lists the new data/a.dat but serves other bytes for it.
    WriteFileBytes(path(QStringLiteral("stale/update/files/data/a.dat")), "yesterday's bytes");
    const QList<quint16> ports = FreePorts(2);
    const quint16 stale = ports[0];
    const quint16 good = ports[1];
    QVERIFY(startNginx(
        {{stale, path(QStringLiteral("stale")), {}},
         {good, path(QStringLiteral("mirror")), {QStringLiteral("/update/updatefile.comp")}}}));
    writeConfig({QStringLiteral("http://127.0.0.1:%1").arg(stale),
                 QStringLiteral("http://127.0.0.1:%1").arg(good)});

    QCOMPARE(runUpdater(), 0);
    QVERIFY(gameStarted());
    QCOMPARE(TreeContents(path(QStringLiteral("work/game"))), published);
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
        QFile big(path(QStringLiteral("published/big.bin")));
        QVERIFY(big.open(QIODevice::WriteOnly));
        QVERIFY(big.resize(size));
    }
    QVERIFY(publish(path(QStringLiteral("mirror"))));
    const quint16 port = FreePorts(1).first();
    QVERIFY(startNginx({{port, path(QStringLiteral("mirror")), {}}}));
    writeConfig({QStringLiteral("http://127.0.0.1:%1").arg(port)});

    qint64 peakKiB = -1;
    QCOMPARE(runUpdater(&peakKiB), 0);
    QVERIFY(gameStarted());
    QFile received(path(QStringLiteral("work/game/big.bin")));
    QCOMPARE(received.size(), size);
    QVERIFY(logLines().contains(SuccessLine + QStringLiteral("big.bin")));
    if (peakKiB > 0) {
        qInfo("peak resident memory of the updater for a 512 MiB file: %lld KiB", peakKiB);
        // About 37 MiB in a plain build, near 250 MiB under AddressSanitizer (its quarantine);
        // a body held in memory would need 512 MiB more than the program itself.
        QVERIFY2(peakKiB < 400 * 1024, "the body must stream to disk, not into memory");
    }
}

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "tst_e2e.moc"
