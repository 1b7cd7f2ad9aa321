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

} // namespace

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
    QTest::addColumn<QString>("configured"); // ManifestPublicKey: none, "other" or "broken"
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
    WriteFileBytes(QStringLiteral("game/a.dat"), "old a");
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
    WriteTestConfig(QStringLiteral("config.ini"), {server.base(1)}, extra);

    {
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitFor([&] { return !window.isVisible(); }, 20000));
    }
    QCOMPARE(ReadFileBytes(QStringLiteral("game/a.dat")),
             accepted ? QByteArray("new a") : QByteArray("old a"));
    QCOMPARE(boxes.texts.isEmpty(), accepted);
    QCOMPARE(server.requests().filter(Signature).size(), accepted ? 1 : 3);
}

QTEST_MAIN(TestBuiltinKey)
#include "tst_builtinkey.moc"
