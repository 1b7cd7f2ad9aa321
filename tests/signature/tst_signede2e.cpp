// Signed manifests end to end: the operator's tool makes the key and signs the publication,
// nginx serves it on loopback, and the real updater binary (offscreen) takes it, refuses a
// mirror whose manifest was tampered with, or runs unsigned without a key.
#include "../support/BinaryRun.h"
#include "../support/GameDirectory.h"
#include "../support/NginxServer.h"
#include "../support/TestMirror.h"
#include "../support/UpdaterLog.h"
#include "RandomStart.h"
#include "signature/AcceptedVersion.h"
#include "signature/ManifestSignature.h"
#include "signature/PublicKeys.h"

#include "publish/SigningKey.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Starts with a slash because it is appended to a mirror's folder as well as to a server's
// address.
const QString SignatureFile = QStringLiteral("/update/updatefile.comp.sig");
// Cut off after the version, so that a search for it holds whatever follows on the log line.
const QString Authenticated = QStringLiteral("Fichier de mise à jour authentifié (version %1");

BinaryRun RunTool(const QStringList &arguments)
{
    return RunBinary(QStringLiteral(ZEY_PUBLISH_EXE), arguments);
}

} // namespace

// Each test has its own tree: published is the source folder, mirror what the tool writes and
// nginx serves, work the player's folder with the game inside, keys the key files. A full run goes
// through keygen(), publishSigned(), startNginx(), writeConfig() and runUpdater(), in this order,
// and then looks at the game file, the updater's log and nginx's access log.
class TestSignedEndToEnd : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void keygenWritesOwnerOnlyKey();
    void signedPublicationIsTaken();
    void versionsOnlyGrow();
    void tamperedMirrorAmongGoodOnes();
    void withoutKeyTheSignatureIsIgnored();

private:
    // Needs root, so it works only between init() and cleanup().
    QString path(const QString &name) const { return root->filePath(name); }
    QString keygen(const QString &keyFile);
    bool publishSigned(const QString &keyFile, const QString &mirror,
                       const QStringList &extra = {});
    bool startNginx(const QList<NginxSite> &sites)
    {
        return nginx.start(QStringLiteral(ZEY_NGINX), path(QStringLiteral("nginx")), sites);
    }
    void writeConfig(const QStringList &servers, const QString &keyLine);
    int runUpdater();
    // The updater leaves log.txt in its working directory, which runUpdater() sets to work.
    QStringList logLines() const { return ReadLogLines(path(QStringLiteral("work/log.txt"))); }
    bool gameStarted() const;

    std::unique_ptr<QTemporaryDir> root;
    NginxServer nginx;
};

void TestSignedEndToEnd::init()
{
    root = std::make_unique<QTemporaryDir>();
    QVERIFY(root->isValid());
    // nginx's workers run unprivileged: the tree must be readable by others.
    QVERIFY(OpenToNginx(root->path()));
    // mkpath() creates parents too, so work exists for config.ini and the start script.
    for (const char *folder : {"published", "mirror", "nginx", "work/game", "keys"})
        QVERIFY(QDir().mkpath(path(QLatin1String(folder))));
    WriteFileBytes(path(QStringLiteral("published/ZEY.dat")), "game data\n");
    WriteFileBytes(path(QStringLiteral("published/data/a.dat")), QByteArray(50000, 'a'));
    // An outdated copy gives the updater something to replace: finding the 50000 bytes afterwards
    // proves a download.
    WriteFileBytes(path(QStringLiteral("work/game/data/a.dat")), "outdated");
    // The script leaves a file behind, which gameStarted() waits for.
    WriteStartGameScript(path(QStringLiteral("work/start-game.sh")),
                         "echo started > game-started.txt");
}

void TestSignedEndToEnd::cleanup()
{
    // nginx was given a folder in this tree and serves from it, so it has to stop before the tree
    // is deleted.
    nginx.stop();
    root.reset();
}

// Makes a key pair with the tool; returns the config.ini line that it printed.
QString TestSignedEndToEnd::keygen(const QString &keyFile)
{
    const BinaryRun run = RunTool({QStringLiteral("keygen"), keyFile});
    if (run.exitCode != 0) {
        qWarning("keygen failed: %s", qPrintable(run.err));
        return {};
    }
    // Only the white space around the line goes, with its end of line; writeConfig() adds one
    // again.
    return run.out.trimmed();
}

// An empty keyFile publishes without a signature. The options in extra go before the two folders
// on the command line.
bool TestSignedEndToEnd::publishSigned(const QString &keyFile, const QString &mirror,
                                       const QStringList &extra)
{
    QStringList arguments {QStringLiteral("--quiet")};
    if (!keyFile.isEmpty())
        arguments << QStringLiteral("--sign") << keyFile;
    // + binds tighter than <<, so the two folders are appended to the joined temporary list and
    // arguments stays as it was.
    const BinaryRun run = RunTool(arguments + extra << path(QStringLiteral("published")) << mirror);
    if (run.exitCode != 0)
        qWarning("publishing failed: %s", qPrintable(run.err));
    return run.exitCode == 0;
}

// An empty keyLine writes a config.ini without a public key, as for a player who has none.
void TestSignedEndToEnd::writeConfig(const QStringList &servers, const QString &keyLine)
{
    WriteTestConfig(path(QStringLiteral("work/config.ini")), servers,
                    QStringLiteral("TransferTimeout=10\n")
                        + (keyLine.isEmpty() ? QString() : keyLine + QLatin1Char('\n')));
}

// Returns once the updater has ended, so its log and the access log can be read right after.
int TestSignedEndToEnd::runUpdater()
{
    // A message box would wait for a player: a run that does not end by itself has failed.
    return RunBinary(QStringLiteral(ZEY_UPDATER_EXE), {}, 90000, path(QStringLiteral("work")),
                     OffscreenEnvironment())
        .exitCode;
}

// The updater can end before the script that it started has written its file, hence the wait of up
// to three seconds.
bool TestSignedEndToEnd::gameStarted() const
{
    return QTest::qWaitFor(
        [this] { return QFile::exists(path(QStringLiteral("work/game-started.txt"))); }, 3000);
}

void TestSignedEndToEnd::keygenWritesOwnerOnlyKey()
{
    const QString keyFile = path(QStringLiteral("keys/manifest.key"));
    const QString line = keygen(keyFile);
    QVERIFY(line.startsWith(QStringLiteral("ManifestPublicKey=")));
    // The decoder takes the bare key text, so the setting's name and '=' are cut off first.
    const QList<QByteArray> keys = DecodePublicKeys({line.mid(int(strlen("ManifestPublicKey=")))});
    QCOMPARE(keys.size(), 1);
    // Qt also reports the rights of the current user, which repeat the owner's here; they are
    // masked out. A right for the group or for others would stay and fail the comparison.
    QCOMPARE(QFile::permissions(keyFile) & ~(QFile::ReadUser | QFile::WriteUser),
             QFile::ReadOwner | QFile::WriteOwner);
    SigningKey key;
    QString error;
    QVERIFY2(ReadKeyFile(keyFile, &key, &error), qPrintable(error));
    // The printed line and the key file must belong together, or players would refuse what this
    // key signs.
    QCOMPARE(key.publicKey, keys.first());

    // A second keygen never replaces the key that players trust.
    const QByteArray before = ReadFileBytes(keyFile);
    const BinaryRun again = RunTool({QStringLiteral("keygen"), keyFile});
    QVERIFY(again.exitCode != 0);
    // No key line may be printed either: it would not match the key that stays in the file.
    QVERIFY(again.out.isEmpty());
    QCOMPARE(ReadFileBytes(keyFile), before);

    // A key that others may read is not used, and nothing is published with it.
    QVERIFY(QFile::setPermissions(keyFile, QFile::permissions(keyFile) | QFile::ReadOther));
    const BinaryRun exposed
        = RunTool({QStringLiteral("--sign"), keyFile, path(QStringLiteral("published")),
                   path(QStringLiteral("mirror"))});
    QCOMPARE(exposed.exitCode, 2);
    QVERIFY2(exposed.err.contains(QStringLiteral("chmod 600")), qPrintable(exposed.err));
    // The refusal comes before the first write to the mirror, so not even the update folder
    // exists.
    QVERIFY(!QFile::exists(path(QStringLiteral("mirror/update"))));
}

void TestSignedEndToEnd::signedPublicationIsTaken()
{
    const QString keyFile = path(QStringLiteral("keys/manifest.key"));
    const QString keyLine = keygen(keyFile);
    QVERIFY(!keyLine.isEmpty());
    QVERIFY(publishSigned(keyFile, path(QStringLiteral("mirror"))));
    // The test leaves the choice of the version to the tool, so it reads the number from the
    // published file to compare it with what the updater keeps.
    ManifestSignature signature;
    QVERIFY(ParseSignatureFile(ReadFileBytes(path(QStringLiteral("mirror")) + SignatureFile),
                               &signature));

    const quint16 port = FreeLoopbackPorts(1).first();
    QVERIFY(startNginx({{port, path(QStringLiteral("mirror")), {}, {}, {}, {}}}));
    writeConfig({QStringLiteral("http://127.0.0.1:%1").arg(port)}, keyLine);

    QCOMPARE(runUpdater(), 0);
    QVERIFY(gameStarted());
    QCOMPARE(ReadFileBytes(path(QStringLiteral("work/game/data/a.dat"))), QByteArray(50000, 'a'));
    // The version is kept in the game folder. The path ends with a slash because
    // AcceptedVersionPath() is given a folder with its separator.
    QCOMPARE(ReadAcceptedVersion(AcceptedVersionPath(path(QStringLiteral("work/game/")))),
             signature.version);
    QCOMPARE(logLines().filter(Authenticated.arg(signature.version)).size(), 1);
    QVERIFY(nginx.accessLog(port).contains("GET /update/updatefile.comp.sig HTTP/1.1\" 200"));
}

void TestSignedEndToEnd::versionsOnlyGrow()
{
    const QString keyFile = path(QStringLiteral("keys/manifest.key"));
    QVERIFY(!keygen(keyFile).isEmpty());
    const QString mirror = path(QStringLiteral("mirror"));
    // Reads the mirror's signature file anew at each call and gives 0 when it does not parse,
    // which no comparison below expects.
    const auto version = [&] {
        ManifestSignature signature;
        return ParseSignatureFile(ReadFileBytes(mirror + SignatureFile), &signature)
            ? signature.version
            : 0;
    };

    QVERIFY(publishSigned(keyFile, mirror));
    const quint64 first = version();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QVERIFY(qAbs(qint64(first) - now) < 60); // the first one: the time in seconds
    QVERIFY(publishSigned(keyFile, mirror));
    // The version already in the mirror counts: after 1000 the next one is 1001, even when both
    // are published within the same second.
    QCOMPARE(version(), first + 1);
    QVERIFY(publishSigned(keyFile, mirror,
                          {QStringLiteral("--manifest-version"), QString::number(first + 10)}));
    // A version given by hand is taken as it is when it is higher, even if it skips numbers.
    QCOMPARE(version(), first + 10);

    // The same version again or a lower one is refused before anything is written: updaters
    // take an equal version only for the same bytes.
    const QByteArray before = ReadFileBytes(mirror + SignatureFile);
    // The mirror now stands at first + 10, so the loop tries the equal version and then a lower
    // one.
    for (const quint64 refused : {first + 10, first}) {
        const BinaryRun run
            = RunTool({QStringLiteral("--sign"), keyFile, QStringLiteral("--manifest-version"),
                       QString::number(refused), path(QStringLiteral("published")), mirror});
        QCOMPARE(run.exitCode, 2);
        QCOMPARE(ReadFileBytes(mirror + SignatureFile), before);
    }
}

void TestSignedEndToEnd::tamperedMirrorAmongGoodOnes()
{
    const QString keyFile = path(QStringLiteral("keys/manifest.key"));
    const QString keyLine = keygen(keyFile);
    // The updater's verdict on the two mirrors must differ only because of what is changed below:
    // both are published from the same folder with the same key.
    QVERIFY(publishSigned(keyFile, path(QStringLiteral("mirror"))));
    QVERIFY(publishSigned(keyFile, path(QStringLiteral("tampered"))));
    // The tampered mirror keeps the genuine signature but serves a manifest of its own, whose
    // key matches a file of its own.
    const QMap<QString, QByteArray> evil = {{QStringLiteral("data/a.dat"), "evil"}};
    // Written after the publication, so the signature next to it still covers the old manifest.
    WriteFileBytes(path(QStringLiteral("tampered/update/updatefile.comp")),
                   ZlibPacked(ManifestXml(evil)));
    WriteFileBytes(path(QStringLiteral("tampered/update/files/data/a.dat")), "evil");

    const QList<quint16> ports = FreeLoopbackPorts(2);
    QVERIFY(startNginx({{ports[0], path(QStringLiteral("tampered")), {}, {}, {}, {}},
                        {ports[1], path(QStringLiteral("mirror")), {}, {}, {}, {}}}));
    const QString tampered = QStringLiteral("http://127.0.0.1:%1").arg(ports[0]);
    writeConfig({tampered, QStringLiteral("http://127.0.0.1:%1").arg(ports[1])}, keyLine);
    // Index 1 is the good mirror in the order given to writeConfig(), and 5 the number of servers
    // picked from. A start at 0 tries the tampered mirror at once; from 2, 3 or 4 the list wraps
    // round to 0 before it reaches 1.
    WaitForStartOtherThan(1, 5); // the good mirror is never the first one tried

    QCOMPARE(runUpdater(), 0);
    QVERIFY(gameStarted());
    QCOMPARE(ReadFileBytes(path(QStringLiteral("work/game/data/a.dat"))), QByteArray(50000, 'a'));
    const QStringList log = logLines();
    // The whole list is compared: the tampered mirror is refused three times, and no other server
    // has a line of this kind.
    QCOMPARE(log.filter(QStringLiteral("Signature du fichier de mise à jour refusée")),
             QStringList(3,
                         QStringLiteral("Signature du fichier de mise à jour refusée "
                                        "(signature invalide) : ")
                             + tampered + SignatureFile));
    // The refusal comes before any game file is requested: even the file that fits the false
    // manifest is not fetched.
    QVERIFY(!nginx.accessLog(ports[0]).contains("/update/files/"));
    QVERIFY(nginx.accessLog(ports[1]).contains("GET /update/files/data/a.dat HTTP/1.1\" 200"));
}

void TestSignedEndToEnd::withoutKeyTheSignatureIsIgnored()
{
    const QString keyFile = path(QStringLiteral("keys/manifest.key"));
    QVERIFY(!keygen(keyFile).isEmpty());
    QVERIFY(publishSigned(keyFile, path(QStringLiteral("mirror"))));
    const quint16 port = FreeLoopbackPorts(1).first();
    QVERIFY(startNginx({{port, path(QStringLiteral("mirror")), {}, {}, {}, {}}}));
    // The empty key line is the only difference from a signed run: the mirror does carry a
    // signature.
    writeConfig({QStringLiteral("http://127.0.0.1:%1").arg(port)}, QString());

    QCOMPARE(runUpdater(), 0);
    QVERIFY(gameStarted());
    QCOMPARE(ReadFileBytes(path(QStringLiteral("work/game/data/a.dat"))), QByteArray(50000, 'a'));
    // Looks for a complete log line, not a part of one.
    QVERIFY(logLines().contains(QStringLiteral(
        "Fichier de mise à jour non authentifié (aucune clé publique configurée).")));
    // Without a key the signature is not even requested.
    QVERIFY(!nginx.accessLog(port).contains(".sig"));
    // An unsigned run records no version, so it leaves nothing that a later signed manifest would
    // be measured against.
    QVERIFY(!QFile::exists(AcceptedVersionPath(path(QStringLiteral("work/game/")))));
}

// The test itself needs no display: the updater is a process of its own and runs offscreen.
QTEST_GUILESS_MAIN(TestSignedEndToEnd)
#include "tst_signede2e.moc"
