// The update sequence with signed manifests, against the loopback test server: a good
// signature, every kind of refused one (the attempt fails and the run ends without unpacking),
// fail-over from a mirror with a bad signature to a good one, and the run without a key.
#include "../support/GameDirectory.h"
#include "../support/LoopbackServer.h"
#include "../support/MessageBoxCloser.h"
#include "../support/TestMirror.h"
#include "../support/UpdaterLog.h"
#include "RandomStart.h"
#include "signature/AcceptedVersion.h"
#include "signature/ManifestSignature.h"
#include "signature/PublicKeys.h"

#include "publish/SignPublication.h"
#include "publish/SigningKey.h"
#include "window/MainWindow.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTest>

#include <memory>

namespace {

const QString Manifest = QStringLiteral("/update/updatefile.comp");
const QString Signature = QStringLiteral("/update/updatefile.comp.sig");

// The digest that the accepted version keeps of a signature file and the manifest it signs.
QByteArray SignedDigestOf(const QByteArray &signatureFile, const QByteArray &manifest)
{
    ManifestSignature signature;
    if (!ParseSignatureFile(signatureFile, &signature))
        return {};
    return SignedMessageDigest(
        SignedMessage(signature.version, signature.published, signature.keyId, manifest));
}

} // namespace

class TestSignedSequence : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void goodSignatureIsAccepted_data();
    void goodSignatureIsAccepted();
    void refusedSignatureFailsTheManifest_data();
    void refusedSignatureFailsTheManifest();
    void badMirrorAmongGoodOnesIsFailedOver();
    void unusableSignedManifestLeavesAcceptedVersion_data();
    void unusableSignedManifestLeavesAcceptedVersion();
    void withoutKeyNothingChanges();

private:
    QString base(int n) const { return server->base(n); }
    QString mirror(const QString &path = QString()) const { return server->mirror(path); }
    QString game(const QString &path = QString()) const
    {
        return work->filePath(QStringLiteral("game/") + path);
    }
    void publish(const SigningKey &key, quint64 version);
    void writeConfig(const QStringList &servers, const QString &keys);
    void setRules(const QJsonObject &rules) { server->setRules(rules); }
    QStringList requests() const { return server->requests(); }
    bool run();
    // The game is started detached: its mark may come a moment after the window closed.
    bool gameStarted(int timeoutMs = 3000) const
    {
        return QTest::qWaitFor([] { return QFile::exists(QStringLiteral("game-started.txt")); },
                               timeoutMs);
    }

    SigningKey oldKey;
    SigningKey newKey;
    const QMap<QString, QByteArray> files
        = {{QStringLiteral("a.dat"), "new a"}, {QStringLiteral("data/b.dat"), "new b"}};
    std::unique_ptr<LoopbackServer> server;
    std::unique_ptr<GameDirectory> work;
    std::unique_ptr<MessageBoxCloser> boxes;
};

void TestSignedSequence::initTestCase()
{
    QVERIFY(GenerateSigningKey(&oldKey));
    QVERIFY(GenerateSigningKey(&newKey));
}

void TestSignedSequence::init()
{
    server = std::make_unique<LoopbackServer>();
    QVERIFY(server->start());
    work = std::make_unique<GameDirectory>("echo started > game-started.txt");
    QVERIFY(work->isValid());
    WriteFileBytes(game(QStringLiteral("a.dat")), "old a");
    boxes = std::make_unique<MessageBoxCloser>();
}

void TestSignedSequence::cleanup()
{
    boxes.reset();
    work.reset();
    server.reset();
}

void TestSignedSequence::publish(const SigningKey &key, quint64 version)
{
    PublishMirror(mirror(), files);
    const QDateTime published(QDate(2026, 12, 31), QTime(7, 0, 50), Qt::UTC);
    WriteFileBytes(mirror(Signature),
                   SignManifest(ReadFileBytes(mirror(Manifest)), key, version, published));
}

void TestSignedSequence::writeConfig(const QStringList &servers, const QString &keys)
{
    WriteTestConfig(QStringLiteral("config.ini"), servers,
                    keys.isNull() ? QString() : QStringLiteral("ManifestPublicKey=%1\n").arg(keys));
}

// Runs the sequence until the window closes (game started or given up).
bool TestSignedSequence::run()
{
    auto window = std::make_unique<MainWindow>();
    window->show();
    return QTest::qWaitFor([&] { return !window->isVisible(); }, 20000);
}

void TestSignedSequence::goodSignatureIsAccepted_data()
{
    QTest::addColumn<bool>("signedByNewKey");
    QTest::addColumn<bool>("bothKeys");
    QTest::newRow("one key") << false << false;
    QTest::newRow("change of key: signed by the second") << true << true;
    QTest::newRow("change of key: signed by the first") << false << true;
}

void TestSignedSequence::goodSignatureIsAccepted()
{
    QFETCH(bool, signedByNewKey);
    QFETCH(bool, bothKeys);
    publish(signedByNewKey ? newKey : oldKey, 100);
    // The same manifest again, accepted by an updater that kept no digest.
    WriteFileBytes(AcceptedVersionPath(game()), "100\n");
    QString keys = PublicKeyText(oldKey.publicKey);
    if (bothKeys)
        keys += QStringLiteral(", ") + PublicKeyText(newKey.publicKey);
    writeConfig({base(1)}, keys);

    QVERIFY(run());
    QVERIFY(boxes->texts.isEmpty());
    QVERIFY(gameStarted());
    QCOMPARE(ReadFileBytes(game(QStringLiteral("a.dat"))), QByteArray("new a"));
    QCOMPARE(ReadFileBytes(game(QStringLiteral("data/b.dat"))), QByteArray("new b"));
    const AcceptedManifest accepted = ReadAcceptedManifest(AcceptedVersionPath(game()));
    QCOMPARE(accepted.version, quint64(100));
    QCOMPARE(accepted.signedDigest,
             SignedDigestOf(ReadFileBytes(mirror(Signature)), ReadFileBytes(mirror(Manifest))));
    // Nothing of the check stays beside the game files and the updater's records.
    QCOMPARE(QDir(game()).entryList(QDir::Files),
             (QStringList {QStringLiteral("a.dat"), QStringLiteral("updatefile.state"),
                           QStringLiteral("updatefile.version")}));

    // One request at a time: the manifest, its signature from the same server, then the files.
    const QStringList seen = requests();
    QCOMPARE(seen.mid(0, 2),
             (QStringList {QStringLiteral("/s1") + Manifest, QStringLiteral("/s1") + Signature}));
    QCOMPARE(seen.size(), 4);

    const QStringList log = WithoutBuiltinManifestFailures(ReadLogLines(QStringLiteral("log.txt")));
    const int downloaded = log.indexOf(Expected::ManifestDownloadedLine);
    QVERIFY(downloaded > 0);
    QCOMPARE(
        log.mid(downloaded + 1, 3),
        (QStringList {QStringLiteral("Téléchargement de la signature du fichier de mise à jour : ")
                          + base(1) + Signature,
                      QStringLiteral("Fichier de mise à jour authentifié (version 100, publiée le "
                                     "2026-12-31T07:00:50Z)."),
                      Expected::UnpackingLine}));
}

void TestSignedSequence::refusedSignatureFailsTheManifest_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("reason");

    QTest::newRow("absent") << "absent" << QString();
    QTest::newRow("truncated") << "truncated"
                               << "fichier de signature mal formé";
    QTest::newRow("garbage") << "garbage"
                             << "fichier de signature mal formé";
    QTest::newRow("too large") << "too large"
                               << "fichier de signature mal formé";
    QTest::newRow("other key") << "other key"
                               << "signé par une clé inconnue";
    QTest::newRow("signed other bytes") << "other bytes"
                                        << "signature invalide";
    QTest::newRow("older version replayed") << "replayed"
                                            << "version plus ancienne que la version déjà acceptée";
    QTest::newRow("same version, other signed bytes")
        << "swapped"
        << "même version que la version déjà acceptée, pour un autre fichier";
    QTest::newRow("configured key unusable") << "bad config"
                                             << "aucune clé publique valide dans ManifestPublicKey";
}

void TestSignedSequence::refusedSignatureFailsTheManifest()
{
    QFETCH(QString, fault);
    QFETCH(QString, reason);

    publish(fault == QLatin1String("other key") ? newKey : oldKey, 100);
    const QByteArray good = ReadFileBytes(mirror(Signature));
    if (fault == QLatin1String("absent"))
        QFile::remove(mirror(Signature));
    else if (fault == QLatin1String("truncated"))
        WriteFileBytes(mirror(Signature), good.left(good.size() / 2));
    else if (fault == QLatin1String("garbage"))
        WriteFileBytes(mirror(Signature), "<html>not found</html>\n");
    else if (fault == QLatin1String("too large"))
        WriteFileBytes(mirror(Signature), good + QByteArray(1 << 20, 'x'));
    else if (fault == QLatin1String("other bytes"))
        WriteFileBytes(mirror(Manifest), ZlibPacked(ManifestXml({{"a.dat", "evil a"}})));
    const QString versionPath = AcceptedVersionPath(game());
    QByteArray accepted = "7\n";
    if (fault == QLatin1String("replayed"))
        accepted = "101\n";
    else if (fault == QLatin1String("swapped")) // another manifest of version 100 was accepted
        accepted = "100\nsigned: "
            + SignedDigestOf(SignManifest("other", oldKey, 100, QDateTime::currentDateTimeUtc()),
                             "other")
            + '\n';
    WriteFileBytes(versionPath, accepted);
    writeConfig({base(1)},
                fault == QLatin1String("bad config") ? QStringLiteral("not-a-key")
                                                     : PublicKeyText(oldKey.publicKey));

    QVERIFY(run());
    QCOMPARE(boxes->texts, QStringList {Expected::DownloadBox});
    QVERIFY(!gameStarted(300));
    // Nothing was unpacked, fetched or kept: the game and the accepted version are as they were.
    QCOMPARE(QDir(game()).entryList(QDir::Files),
             (QStringList {QStringLiteral("a.dat"), QStringLiteral("updatefile.version")}));
    QCOMPARE(ReadFileBytes(game(QStringLiteral("a.dat"))), QByteArray("old a"));
    QCOMPARE(ReadFileBytes(versionPath), accepted);
    for (const QString &request : requests())
        QVERIFY2(!request.contains(QStringLiteral("/files/")), qPrintable(request));

    // Three attempts on the live server, each with its signature; the built-in ones fail.
    QCOMPARE(requests().filter(Signature).size(), 3);
    const QStringList log = ReadLogLines(QStringLiteral("log.txt"));
    QCOMPARE(log.filter(Expected::ManifestUrlLine).size(), 12);
    QCOMPARE(log.filter(QStringLiteral("Erreur de téléchargement du fichier (essai n")).size(), 12);
    QVERIFY(!log.contains(Expected::UnpackingLine));
    // One line naming the reason for each attempt on the live server.
    const QString notReceived
        = QStringLiteral("Signature du fichier de mise à jour non reçue : ") + base(1) + Signature;
    const QString refused = QStringLiteral("Signature du fichier de mise à jour refusée (%1) : %2")
                                .arg(reason, base(1) + Signature);
    const QStringList reasons
        = log.filter(QStringLiteral("Signature du fichier de mise à jour ")).filter(base(1));
    if (fault == QLatin1String("too large")) {
        // Cut short while it streams, or refused whole when it all came at once.
        QCOMPARE(log.filter(QStringLiteral("Signature du fichier de mise à jour trop grande, "
                                           "transfert abandonné."))
                     .size(),
                 3);
        QCOMPARE(reasons.size(), 3);
        for (const QString &line : reasons)
            QVERIFY2(line == notReceived || line == refused, qPrintable(line));
    } else {
        QCOMPARE(reasons, QStringList(3, reason.isEmpty() ? notReceived : refused));
    }
}

void TestSignedSequence::badMirrorAmongGoodOnesIsFailedOver()
{
    publish(oldKey, 100);
    // s1 serves a signature of other bytes; s2 the good one.
    const QByteArray bad
        = SignManifest("other bytes", oldKey, 100, QDateTime::currentDateTimeUtc());
    setRules({{QStringLiteral("/s1") + Signature,
               QJsonObject {{QStringLiteral("action"), "bytes"},
                            {QStringLiteral("data"), QString::fromLatin1(bad)}}}});
    writeConfig({base(1), base(2)}, PublicKeyText(oldKey.publicKey));
    WaitForStartOtherThan(1, 5); // s1, s2 and the three built-in servers: never start on s2

    QVERIFY(run());
    QVERIFY(boxes->texts.isEmpty());
    QVERIFY(gameStarted());
    QCOMPARE(ReadFileBytes(game(QStringLiteral("a.dat"))), QByteArray("new a"));
    QCOMPARE(ReadAcceptedVersion(AcceptedVersionPath(game())), quint64(100));

    const QStringList log = ReadLogLines(QStringLiteral("log.txt"));
    QCOMPARE(log.filter(QStringLiteral("Signature du fichier de mise à jour refusée")),
             QStringList(3,
                         QStringLiteral("Signature du fichier de mise à jour refusée "
                                        "(signature invalide) : ")
                             + base(1) + Signature));
    QCOMPARE(log.filter(QStringLiteral("Fichier de mise à jour authentifié")).size(), 1);
    QCOMPARE(requests().filter(QStringLiteral("/files/")),
             (QStringList {QStringLiteral("/s2/update/files/a.dat"),
                           QStringLiteral("/s2/update/files/data/b.dat")}));
}

void TestSignedSequence::unusableSignedManifestLeavesAcceptedVersion_data()
{
    QTest::addColumn<QByteArray>("packed"); // what s1 serves, signed as version 101
    QTest::addColumn<bool>("failsOver"); // whether the sequence moves on to s2

    QTest::newRow("no zlib stream") << QByteArray("not a zlib stream") << false;
    QTest::newRow("no manifest") << ZlibPacked("<html>maintenance</html>\n") << true;
}

// A manifest whose signature holds but that cannot be used keeps no version: the next
// server's good manifest of a lower version is still taken, in this run and the next.
void TestSignedSequence::unusableSignedManifestLeavesAcceptedVersion()
{
    QFETCH(QByteArray, packed);
    QFETCH(bool, failsOver);
    publish(oldKey, 100);
    const QByteArray signature = SignManifest(packed, oldKey, 101, QDateTime::currentDateTimeUtc());
    setRules(
        {{QStringLiteral("/s1") + Manifest,
          QJsonObject {{QStringLiteral("action"), "bytes"},
                       {QStringLiteral("base64"), QString::fromLatin1(packed.toBase64())}}},
         {QStringLiteral("/s1") + Signature,
          QJsonObject {{QStringLiteral("action"), "bytes"},
                       {QStringLiteral("base64"), QString::fromLatin1(signature.toBase64())}}}});
    const QString versionPath = AcceptedVersionPath(game());
    WriteFileBytes(versionPath, "7\n");
    writeConfig({base(1), base(2)}, PublicKeyText(oldKey.publicKey));
    WaitForStartOtherThan(1, 5); // s1, s2 and the three built-in servers: start on s1

    // An unpacking failure stops the sequence with its box, the window left open.
    auto window = std::make_unique<MainWindow>();
    window->show();
    QVERIFY(QTest::qWaitFor(
        [&] { return failsOver ? !window->isVisible() : !boxes->texts.isEmpty(); }, 20000));
    const QStringList log = ReadLogLines(QStringLiteral("log.txt"));
    // The signature of s1's bytes held: only what they hold made them unusable.
    QVERIFY(
        !log.filter(QStringLiteral("Fichier de mise à jour authentifié (version 101,")).isEmpty());
    if (failsOver) {
        QVERIFY(boxes->texts.isEmpty());
        QVERIFY(gameStarted());
        QCOMPARE(ReadFileBytes(game(QStringLiteral("a.dat"))), QByteArray("new a"));
        QCOMPARE(ReadAcceptedVersion(versionPath), quint64(100));
    } else {
        QCOMPARE(boxes->texts, QStringList {Expected::ExtractBox});
        QCOMPARE(ReadFileBytes(versionPath), QByteArray("7\n"));
    }
}

void TestSignedSequence::withoutKeyNothingChanges()
{
    publish(oldKey, 100); // a signature on the server is not looked at
    writeConfig({base(1)}, QString());

    QVERIFY(run());
    QVERIFY(gameStarted());
    QVERIFY(requests().filter(Signature).isEmpty());
    QVERIFY(!QFile::exists(AcceptedVersionPath(game())));
    const QStringList log = ReadLogLines(QStringLiteral("log.txt"));
    QCOMPARE(log.filter(QStringLiteral("authentifié")),
             QStringList {QStringLiteral(
                 "Fichier de mise à jour non authentifié (aucune clé publique configurée).")});
}

QTEST_MAIN(TestSignedSequence)
#include "tst_signedsequence.moc"
