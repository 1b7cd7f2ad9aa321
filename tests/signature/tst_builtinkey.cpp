// A build with a public key compiled in (ZEY_BUILTIN_PUBLIC_KEYS; this test links a key of its
// own): every manifest must be signed by that key or by one of config.ini, whatever config.ini
// says, so a player without ManifestPublicKey is protected too.
#include "../support/GameDirectory.h"
#include "../support/LoopbackServer.h"
#include "../support/MessageBoxCloser.h"
#include "../support/TestMirror.h"
#include "app/Settings.h"
#include "publish/SignPublication.h"
#include "publish/SigningKey.h"
#include "window/MainWindow.h"

#include <QFile>
#include <QTest>

#include <sodium.h>

#include <memory>

namespace {

const QString Manifest = QStringLiteral("/update/updatefile.comp");
const QString Signature = QStringLiteral("/update/updatefile.comp.sig");

// The pair of the key that CMakeLists.txt compiles into this test: the seed of 32 'Z' bytes.
SigningKey BuiltinKey()
{
    SigningKey key;
    key.publicKey.resize(crypto_sign_PUBLICKEYBYTES);
    key.secretKey.resize(crypto_sign_SECRETKEYBYTES);
    const QByteArray seed(crypto_sign_SEEDBYTES, 'Z');
    crypto_sign_seed_keypair(reinterpret_cast<unsigned char *>(key.publicKey.data()),
                             reinterpret_cast<unsigned char *>(key.secretKey.data()),
                             reinterpret_cast<const unsigned char *>(seed.constData()));
    return key;
}

// The first built-in server of this build: closed unless a case points it at its test server.
QString firstBuiltinServer = QStringLiteral("http://127.0.0.1:1");

} // namespace

// This test's build links its own built-in servers in place of the build's (CMakeLists.txt),
// so that a run without any config.ini still reaches a server of the test.
QStringList BuiltinServers()
{
    return {firstBuiltinServer, QStringLiteral("http://127.0.0.1:2"),
            QStringLiteral("http://127.0.0.1:3")};
}

class TestBuiltinKey : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void signatureIsRequired_data();
    void signatureIsRequired();
};

void TestBuiltinKey::initTestCase()
{
    QVERIFY(sodium_init() >= 0);
    QCOMPARE(BuiltinPublicKeyTexts(), QStringList {PublicKeyText(BuiltinKey().publicKey)});
}

void TestBuiltinKey::signatureIsRequired_data()
{
    // ManifestPublicKey: none, "other" or "broken"; "no config.ini" for a run without the file,
    // the game in the working directory and the first built-in server the test's
    QTest::addColumn<QString>("configured");
    QTest::addColumn<QString>("signer"); // "builtin", "other" or none
    QTest::addColumn<bool>("accepted");

    QTest::newRow("no key configured, signed by the built-in key")
        << QString() << "builtin" << true;
    QTest::newRow("no key configured, unsigned") << QString() << QString() << false;
    QTest::newRow("no key configured, signed by an unknown key") << QString() << "other" << false;
    QTest::newRow("another key configured, signed by the built-in key") << "other"
                                                                        << "builtin" << true;
    QTest::newRow("another key configured, signed by it") << "other"
                                                          << "other" << true;
    QTest::newRow("broken key configured, unsigned") << "broken" << QString() << false;
    QTest::newRow("no config.ini, signed by the built-in key") << "no config.ini"
                                                               << "builtin" << true;
    QTest::newRow("no config.ini, unsigned") << "no config.ini" << QString() << false;
}

void TestBuiltinKey::signatureIsRequired()
{
    QFETCH(QString, configured);
    QFETCH(QString, signer);
    QFETCH(bool, accepted);

    SigningKey other;
    QVERIFY(GenerateSigningKey(&other));
    LoopbackServer server;
    QVERIFY(server.start());
    GameDirectory work("echo started > game-started.txt");
    QVERIFY(work.isValid());
    MessageBoxCloser boxes;
    const bool withoutConfig = configured == QLatin1String("no config.ini");
    // Without config.ini the game folder is the working directory and the game ZEY.exe.
    const QString game = withoutConfig ? QStringLiteral("a.dat") : QStringLiteral("game/a.dat");
    WriteFileBytes(game, "old a");
    PublishMirror(server.mirror(), {{QStringLiteral("a.dat"), "new a"}});
    if (!signer.isEmpty()) {
        const QByteArray manifest = ReadFileBytes(server.mirror(Manifest));
        WriteFileBytes(server.mirror(Signature),
                       SignManifest(manifest, signer == "builtin" ? BuiltinKey() : other, 100,
                                    QDateTime::currentDateTimeUtc()));
    }
    QString extra;
    if (configured == QLatin1String("other"))
        extra = QStringLiteral("ManifestPublicKey=%1\n").arg(PublicKeyText(other.publicKey));
    else if (configured == QLatin1String("broken"))
        extra = QStringLiteral("ManifestPublicKey=not-a-key\n");
    firstBuiltinServer = withoutConfig ? server.base(1) : QStringLiteral("http://127.0.0.1:1");
    if (withoutConfig)
        WriteStartGameScript(QStringLiteral("ZEY.exe"), "echo started > game-started.txt");
    else
        WriteTestConfig(QStringLiteral("config.ini"), {server.base(1)}, extra);
    QVERIFY(QFile::exists(QStringLiteral("config.ini")) != withoutConfig);

    {
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitFor([&] { return !window.isVisible(); }, 20000));
    }
    QCOMPARE(ReadFileBytes(game), accepted ? QByteArray("new a") : QByteArray("old a"));
    QCOMPARE(boxes.texts.isEmpty(), accepted);
    QCOMPARE(server.requests().filter(Signature).size(), accepted ? 1 : 3);
    if (withoutConfig && accepted) // the default game, in the working directory
        QVERIFY(QTest::qWaitFor([] { return QFile::exists(QStringLiteral("game-started.txt")); },
                                3000));
}

QTEST_MAIN(TestBuiltinKey)
#include "tst_builtinkey.moc"
