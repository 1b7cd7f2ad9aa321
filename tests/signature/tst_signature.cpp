/*
 * Signs a made-up manifest with two fresh key pairs and tests what the verification code says of
 * it, of altered copies and of damaged signature files. initTestCase() builds the keys, the
 * manifest and both signatures once; the _data functions derive their rows from them, and the
 * tests pass each row to the code and compare the outcome. Two further groups cover what surrounds
 * the check: public keys read from settings, and the file that remembers the accepted version and
 * digest. Tests that touch the disk work in a folder that init() makes anew.
 */
#include "../support/TextLines.h"
#include "app/Settings.h"
#include "signature/AcceptedVersion.h"
#include "signature/ManifestSignature.h"
#include "signature/PublicKeys.h"

#include "publish/SignPublication.h"
#include "publish/SigningKey.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

// Lets the tables below hold the enum in a column and QFETCH read it back, both through Qt's meta
// types.
Q_DECLARE_METATYPE(SignatureCheck)

namespace {

// Gives an empty array both for an empty file and for one that cannot be opened, so a comparison
// with expected text fails in either case.
QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The file is closed on return, so the bytes are there for the code under test. A failed check
// leaves only this helper: the test is marked as failed, but its caller goes on.
void WriteAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

// The keys, the manifest and its signatures are shared by the whole run and must stay as
// initTestCase() left them: a row that needs other bytes alters a copy.
class SignatureTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void check_data();
    void check();
    void sameVersion_data();
    void sameVersion();
    void malformed_data();
    void malformed();
    void signatureFileLayout();
    void manifestFile_data();
    void manifestFile();

    void publicKeyTexts_data();
    void publicKeyTexts();
    void publicKeyFromConfigIni_data();
    void publicKeyFromConfigIni();

    void acceptedVersion_data();
    void acceptedVersion();
    void acceptedVersionWrite();

private:
    SigningKey oldKey;
    SigningKey newKey;
    QByteArray manifest;
    // Part of the signed message: signing the same manifest again with a time one second later
    // gives another digest, which sameVersion_data() relies on.
    QDateTime published;
    QByteArray signedByOld; // version 100
    QByteArray signedByNew; // version 101
    // Replaced before each row; the old folder is deleted together with its object.
    QScopedPointer<QTemporaryDir> dir;
};

// Qt Test runs this before the _data functions, which need it: they copy the manifest and the
// signatures into their rows.
void SignatureTest::initTestCase()
{
    // libsodium must be ready before keys are generated and used for signing.
    QVERIFY(SodiumReady());
    QVERIFY(GenerateSigningKey(&oldKey));
    QVERIFY(GenerateSigningKey(&newKey));
    // A zlib stream holds every byte value; the signature must cover them all as they are.
    for (int i = 0; i < 4096; ++i)
        manifest.append(char((i * 7 + i / 256) & 0xff));
    // signatureFileLayout() and the malformed rows spell this time out as text, so they must
    // change together with it.
    published = QDateTime(QDate(2026, 12, 31), QTime(7, 0, 50), Qt::UTC);
    signedByOld = SignManifest(manifest, oldKey, 100, published);
    // One version above signedByOld, so that it still counts as newer where 100 has been accepted.
    signedByNew = SignManifest(manifest, newKey, 101, published);
    QVERIFY(!signedByOld.isEmpty());
    QVERIFY(!signedByNew.isEmpty());
}

// Runs before each row but after the _data function of the same test, so the tables must not use
// dir.
void SignatureTest::init()
{
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
}

// The refusals are told apart: a file that cannot be parsed is Malformed, a key id that no
// configured key has is UnknownKey, and a well-formed file whose signature does not fit is
// BadSignature. An accepted version of 0 stands for an updater that has accepted nothing yet.
void SignatureTest::check_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("signatureFile");
    QTest::addColumn<QList<QByteArray>>("keys");
    QTest::addColumn<quint64>("accepted");
    QTest::addColumn<SignatureCheck>("expected");

    const QList<QByteArray> oldOnly {oldKey.publicKey};
    const QList<QByteArray> both {oldKey.publicKey, newKey.publicKey};
    QByteArray otherBytes = manifest;
    // One flipped bit among the 4096 bytes is enough to break the signature.
    otherBytes[2000] = char(otherBytes[2000] ^ 0x01);
    QByteArray flippedSignature = signedByOld;
    // "signature: " has 11 characters, so this is the index of the first base64 digit.
    const qsizetype signatureAt = flippedSignature.indexOf("signature: ") + 11;
    // Another digit of the same alphabet keeps the text valid base64: the row has to reach
    // BadSignature instead of stopping at Malformed.
    flippedSignature[signatureAt] = flippedSignature[signatureAt] == 'A' ? 'B' : 'A';

    QTest::newRow("good") << manifest << signedByOld << oldOnly << quint64(0)
                          << SignatureCheck::Good;
    // Only a lower version is a replay: version 100 passes against an accepted 99 or 100 and is
    // refused against 101.
    QTest::newRow("same manifest again")
        << manifest << signedByOld << oldOnly << quint64(100) << SignatureCheck::Good;
    QTest::newRow("newer than accepted")
        << manifest << signedByOld << oldOnly << quint64(99) << SignatureCheck::Good;
    QTest::newRow("older version replayed")
        << manifest << signedByOld << oldOnly << quint64(101) << SignatureCheck::Replayed;
    QTest::newRow("absent") << manifest << QByteArray() << oldOnly << quint64(0)
                            << SignatureCheck::Malformed;
    QTest::newRow("truncated") << manifest << signedByOld.left(signedByOld.size() / 2) << oldOnly
                               << quint64(0) << SignatureCheck::Malformed;
    QTest::newRow("last byte cut")
        << manifest << signedByOld.chopped(1) << oldOnly << quint64(0) << SignatureCheck::Malformed;
    // The signature itself is genuine, but its key id names newKey, which is not configured in
    // this row.
    QTest::newRow("other key") << manifest << signedByNew << oldOnly << quint64(0)
                               << SignatureCheck::UnknownKey;
    QTest::newRow("signed other bytes")
        << otherBytes << signedByOld << oldOnly << quint64(0) << SignatureCheck::BadSignature;
    QTest::newRow("manifest truncated") << manifest.left(4000) << signedByOld << oldOnly
                                        << quint64(0) << SignatureCheck::BadSignature;
    QTest::newRow("manifest extended")
        << manifest + '\0' << signedByOld << oldOnly << quint64(0) << SignatureCheck::BadSignature;
    QTest::newRow("signature altered")
        << manifest << flippedSignature << oldOnly << quint64(0) << SignatureCheck::BadSignature;
    QTest::newRow("version raised") << manifest << WithLine(signedByOld, 1, "version: 1000")
                                    << oldOnly << quint64(500) << SignatureCheck::BadSignature;
    QTest::newRow("time altered") << manifest
                                  << WithLine(signedByOld, 2, "published: 2027-01-01T00:00:00Z")
                                  << oldOnly << quint64(0) << SignatureCheck::BadSignature;
    // Both keys are configured here. With oldOnly the swapped id would end as UnknownKey, and the
    // row would not show that the signature is tried with the key that the id names.
    QTest::newRow("key id swapped")
        << manifest << WithLine(signedByOld, 3, "key: " + KeyId(newKey.publicKey)) << both
        << quint64(0) << SignatureCheck::BadSignature;
    // While both keys are configured, a signature by either one passes, whatever their order in
    // the list.
    QTest::newRow("change of key: old key")
        << manifest << signedByOld << both << quint64(0) << SignatureCheck::Good;
    QTest::newRow("change of key: new key")
        << manifest << signedByNew << both << quint64(100) << SignatureCheck::Good;
    QTest::newRow("change of key: new key listed first")
        << manifest << signedByNew << QList<QByteArray> {newKey.publicKey, oldKey.publicKey}
        << quint64(0) << SignatureCheck::Good;
    QTest::newRow("new key only, old signature")
        << manifest << signedByOld << QList<QByteArray> {newKey.publicKey} << quint64(0)
        << SignatureCheck::UnknownKey;
    QTest::newRow("no key") << manifest << signedByOld << QList<QByteArray>() << quint64(0)
                            << SignatureCheck::NoPublicKey;
    // A public key has 32 bytes. One of 31 counts as not configured, so the outcome is that of an
    // empty list.
    QTest::newRow("key of the wrong size")
        << manifest << signedByOld << QList<QByteArray> {oldKey.publicKey.left(31)} << quint64(0)
        << SignatureCheck::NoPublicKey;
}

void SignatureTest::check()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, signatureFile);
    QFETCH(QList<QByteArray>, keys);
    QFETCH(quint64, accepted);
    QFETCH(SignatureCheck, expected);

    const SignatureCheck check = CheckManifestSignature(bytes, signatureFile, keys, accepted);
    // Compared as texts so that a failure prints readable outcomes.
    QCOMPARE(SignatureCheckText(check), SignatureCheckText(expected));
}

// Two manifests with the same version can be told apart only by the digest of the accepted one. It
// matters only when the versions are equal: version 101 passes after 100 with another digest, and
// version 100 is replayed after 101 even with the same digest.
void SignatureTest::sameVersion_data()
{
    const QByteArray other = manifest + "other";
    ManifestSignature genuine;
    // This check supplies the reference digest for the rows; no accepted digest is passed to it,
    // so there is nothing to compare with yet.
    QCOMPARE(CheckManifestSignature(manifest, signedByOld, {oldKey.publicKey}, 0, &genuine),
             SignatureCheck::Good);
    // Rebuilt from its parts: the digest covers the version, the time and the key id as well as
    // the manifest.
    QCOMPARE(genuine.signedDigest,
             SignedMessageDigest(SignedMessage(100, genuine.published, genuine.keyId, manifest)));

    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("signatureFile");
    QTest::addColumn<quint64>("accepted");
    QTest::addColumn<QByteArray>("acceptedDigest");
    QTest::addColumn<SignatureCheck>("expected");
    // Signed by the configured key with the same version 100: signature and version both hold, so
    // only the digest shows the change.
    const QByteArray otherSigned = SignManifest(other, oldKey, 100, published);
    QTest::newRow("same signed bytes")
        << manifest << signedByOld << quint64(100) << genuine.signedDigest << SignatureCheck::Good;
    QTest::newRow("other bytes, same version")
        << other << otherSigned << quint64(100) << genuine.signedDigest << SignatureCheck::Swapped;
    QTest::newRow("same bytes, signed again at another time")
        << manifest << SignManifest(manifest, oldKey, 100, published.addSecs(1)) << quint64(100)
        << genuine.signedDigest << SignatureCheck::Swapped;
    // What an updater that kept no digest accepted: the same version passes once more.
    QTest::newRow("digest unknown")
        << other << otherSigned << quint64(100) << QByteArray() << SignatureCheck::Good;
    QTest::newRow("other bytes, newer version")
        << manifest << signedByNew << quint64(100) << genuine.signedDigest << SignatureCheck::Good;
    QTest::newRow("older version, same digest") << manifest << signedByOld << quint64(101)
                                                << genuine.signedDigest << SignatureCheck::Replayed;
}

void SignatureTest::sameVersion()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, signatureFile);
    QFETCH(quint64, accepted);
    QFETCH(QByteArray, acceptedDigest);
    QFETCH(SignatureCheck, expected);
    const QList<QByteArray> keys {oldKey.publicKey, newKey.publicKey};
    ManifestSignature signature;
    const SignatureCheck check
        = CheckManifestSignature(bytes, signatureFile, keys, accepted, &signature, acceptedDigest);
    QCOMPARE(SignatureCheckText(check), SignatureCheckText(expected));
    // Refused rows are checked here too, so the digest must be filled in for Swapped and Replayed
    // as well as for Good.
    QCOMPARE(signature.signedDigest.size(), 64);
}

// The format is strict: a text is refused even when its meaning is clear. For example,
// 08:00:50+01:00 is the same moment as 07:00:50Z, and 0x64 is 100, yet both rows are malformed.
void SignatureTest::malformed_data()
{
    QTest::addColumn<QByteArray>("text");

    const QByteArray good = signedByOld;
    const QList<QByteArray> lines = good.split('\n'); // five lines and an empty tail
    QByteArray paddingAltered = good;
    // The last base64 digit before "==" carries 4 unused bits: Qt would ignore them.
    const qsizetype lastDigit = paddingAltered.lastIndexOf("==") - 1;
    // The 64th byte fills two digits of 6 bits, 12 in all, so the last 4 are zero and the digit is
    // A, Q, g or w. The next character, B, R, h or x, sets the lowest of these bits and would
    // decode to the same signature.
    paddingAltered[lastDigit] = char(paddingAltered[lastDigit] + 1);

    QTest::newRow("empty") << QByteArray();
    QTest::newRow("no final end of line") << good.chopped(1);
    QTest::newRow("CR LF") << QByteArray(good).replace("\n", "\r\n");
    QTest::newRow("blank line after") << good + '\n';
    QTest::newRow("extra line") << good + "comment: hello\n";
    QTest::newRow("line missing") << lines[0] + '\n' + lines[1] + '\n' + lines[3] + '\n' + lines[4]
            + '\n';
    QTest::newRow("lines swapped")
        << lines[0] + '\n' + lines[2] + '\n' + lines[1] + '\n' + lines[3] + '\n' + lines[4] + '\n';
    QTest::newRow("other magic") << WithLine(good, 0, "zey.updater manifest signature 2");
    QTest::newRow("trailing blank") << WithLine(good, 1, lines[1] + ' ');
    QTest::newRow("version empty") << WithLine(good, 1, "version: ");
    QTest::newRow("version leading zero") << WithLine(good, 1, "version: 0100");
    QTest::newRow("version signed") << WithLine(good, 1, "version: +100");
    QTest::newRow("version negative") << WithLine(good, 1, "version: -1");
    // This is 2^64, one more than a quint64 can hold; a parser that wraps around would read 0.
    QTest::newRow("version beyond 64 bits") << WithLine(good, 1, "version: 18446744073709551616");
    QTest::newRow("version hexadecimal") << WithLine(good, 1, "version: 0x64");
    QTest::newRow("time with offset") << WithLine(good, 2, "published: 2026-12-31T08:00:50+01:00");
    QTest::newRow("time without seconds") << WithLine(good, 2, "published: 2026-12-31T07:00Z");
    QTest::newRow("date that does not exist")
        << WithLine(good, 2, "published: 2026-02-30T07:00:50Z");
    QTest::newRow("hour 24") << WithLine(good, 2, "published: 2026-12-31T24:00:00Z");
    QTest::newRow("key id upper case")
        << WithLine(good, 3, "key: " + KeyId(oldKey.publicKey).toUpper());
    QTest::newRow("key id short") << WithLine(good, 3, "key: " + KeyId(oldKey.publicKey).left(15));
    // 84 digits remain, still valid base64, but they decode to 63 bytes instead of 64.
    QTest::newRow("signature short") << WithLine(good, 4, lines[4].left(lines[4].size() - 4));
    QTest::newRow("signature padding dropped") << WithLine(good, 4, lines[4].chopped(2));
    QTest::newRow("signature unused bits set") << paddingAltered;
    // Index 20 lies beyond the 11 characters of the prefix, among the base64 digits. A lenient
    // decoder would skip the '*'.
    QTest::newRow("signature not base64")
        << WithLine(good, 4, QByteArray(lines[4]).replace(20, 1, "*"));
    // The added part alone has the size of the limit, so the whole is over it whatever the length
    // of the good text.
    QTest::newRow("oversized") << good + QByteArray(MaxSignatureFileSize, 'x');
    // A comparison that stops at the NUL would take this first line for the right one.
    QTest::newRow("NUL inside") << WithLine(good, 0, lines[0] + '\0');
}

void SignatureTest::malformed()
{
    QFETCH(QByteArray, text);
    ManifestSignature signature;
    QVERIFY2(!ParseSignatureFile(text, &signature), text.constData());
    // The manifest and the key are the right ones, so the text alone can cause the refusal.
    QCOMPARE(CheckManifestSignature(manifest, text, {oldKey.publicKey}, 0),
             SignatureCheck::Malformed);
}

void SignatureTest::signatureFileLayout()
{
    // The file that the publishing tool writes, line by line, as operators see it.
    const QList<QByteArray> lines = signedByOld.split('\n');
    // Five lines and the empty piece after the last end of line.
    QCOMPARE(lines.size(), 6);
    QCOMPARE(lines[0], QByteArray("zey.updater manifest signature 1"));
    QCOMPARE(lines[1], QByteArray("version: 100"));
    QCOMPARE(lines[2], QByteArray("published: 2026-12-31T07:00:50Z"));
    // The key id is the first 8 bytes of the public key, written as 16 lower-case hexadecimal
    // digits.
    QCOMPARE(lines[3], "key: " + oldKey.publicKey.left(8).toHex());
    QVERIFY(lines[4].startsWith("signature: "));
    // The prefix has 11 characters. The 64 bytes of the signature take 22 groups of 4 digits, 88
    // with the padding.
    QCOMPARE(lines[4].size(), qsizetype(11 + 88));
    QVERIFY(lines[5].isEmpty());

    ManifestSignature parsed;
    QVERIFY(ParseSignatureFile(signedByOld, &parsed));
    QCOMPARE(parsed.version, quint64(100));
    QCOMPARE(parsed.published, QStringLiteral("2026-12-31T07:00:50Z"));

    // A local time is written as UTC, and the largest version survives the round trip.
    const QDateTime paris(QDate(2026, 7, 1), QTime(12, 0), QTimeZone("Europe/Paris"));
    // 2^64 - 1 would not survive a signed or floating-point type on its way through the file.
    const QByteArray largest
        = SignManifest(manifest, oldKey, Q_UINT64_C(18446744073709551615), paris);
    QVERIFY(ParseSignatureFile(largest, &parsed));
    QCOMPARE(parsed.version, Q_UINT64_C(18446744073709551615));
    // Paris is two hours ahead of UTC in July, so 12:00 becomes 10:00.
    QCOMPARE(parsed.published, QStringLiteral("2026-07-01T10:00:00Z"));
    QCOMPARE(CheckManifestSignature(manifest, largest, {oldKey.publicKey}, 100),
             SignatureCheck::Good);
}

// The limit is inclusive: the 4096 bytes pass with a limit of 4096 and are Unreadable with 4095,
// the same outcome as for a missing file.
void SignatureTest::manifestFile_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<SignatureCheck>("expected");

    QTest::newRow("good") << true << qint64(1 << 20) << SignatureCheck::Good;
    QTest::newRow("exactly the limit") << true << qint64(manifest.size()) << SignatureCheck::Good;
    QTest::newRow("over the limit")
        << true << qint64(manifest.size() - 1) << SignatureCheck::Unreadable;
    QTest::newRow("missing") << false << qint64(1 << 20) << SignatureCheck::Unreadable;
}

void SignatureTest::manifestFile()
{
    QFETCH(bool, present);
    QFETCH(qint64, limit);
    QFETCH(SignatureCheck, expected);

    const QString path = dir->filePath("updatefile.comp");
    if (present)
        WriteAll(path, manifest);
    ManifestSignature signature;
    const SignatureCheck check
        = CheckManifestFile(path, signedByOld, {oldKey.publicKey}, 0, limit, &signature);
    QCOMPARE(SignatureCheckText(check), SignatureCheckText(expected));
    // The version is compared only after Good; the refused rows expect nothing of the other
    // fields.
    if (check == SignatureCheck::Good)
        QCOMPARE(signature.version, quint64(100));
}

// QSettings returns a value with bare commas as a list and a quoted one as a single string, so
// both forms must give the same texts. Blanks around a text and empty entries are dropped, but
// whether a text is a usable key is not judged here: "AAAA" stays.
void SignatureTest::publicKeyTexts_data()
{
    QTest::addColumn<QVariant>("setting");
    QTest::addColumn<QStringList>("texts");

    QTest::newRow("absent") << QVariant(QString()) << QStringList();
    QTest::newRow("blank") << QVariant(QStringLiteral("  ")) << QStringList();
    QTest::newRow("one") << QVariant(QStringLiteral("AAAA")) << QStringList {"AAAA"};
    QTest::newRow("two as text") << QVariant(QStringLiteral("AAAA, BBBB"))
                                 << QStringList {"AAAA", "BBBB"};
    QTest::newRow("two as list") << QVariant(QStringList {"AAAA", " BBBB"})
                                 << QStringList {"AAAA", "BBBB"};
    QTest::newRow("trailing comma") << QVariant(QStringList {"AAAA", ""}) << QStringList {"AAAA"};
}

void SignatureTest::publicKeyTexts()
{
    QFETCH(QVariant, setting);
    QFETCH(QStringList, texts);
    QCOMPARE(PublicKeyTexts(setting), texts);
}

void SignatureTest::publicKeyFromConfigIni_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("keys");

    // Bytes whose base64 text holds '+', '/' and '=' padding, which INI files might mangle.
    const QByteArray first = PublicKeyText(QByteArray(32, char(0xfb))).toLatin1();
    // 0xfb repeated encodes as "+/v7" groups and 0xff as "////"; 32 bytes take 44 characters, the
    // last of them '='.
    const QByteArray second = PublicKeyText(QByteArray(32, char(0xff))).toLatin1();
    QTest::newRow("absent") << QByteArray() << 0;
    QTest::newRow("empty") << QByteArray("ManifestPublicKey=") << 0;
    QTest::newRow("one") << "ManifestPublicKey=" + first << 1;
    QTest::newRow("one quoted") << "ManifestPublicKey=\"" + first + "\"" << 1;
    QTest::newRow("two") << "ManifestPublicKey=" + first + "," + second << 2;
    QTest::newRow("two with a blank") << "ManifestPublicKey=" + first + ", " + second << 2;
    // The quotes keep the INI reader from splitting at the comma: both keys arrive as one string
    // and are separated afterwards.
    QTest::newRow("two quoted as one") << "ManifestPublicKey=\"" + first + "," + second + "\"" << 2;
    // 40 digits decode to 30 bytes, so this key is dropped, while the good one next to it still
    // counts.
    QTest::newRow("one broken, one good")
        << "ManifestPublicKey=" + first.left(40) + "," + second << 1;
}

void SignatureTest::publicKeyFromConfigIni()
{
    QFETCH(QByteArray, line);
    QFETCH(int, keys);

    WriteAll(dir->filePath("config.ini"), "[Config]\nActivateLog=false\n" + line + "\n");
    const QString previous = QDir::currentPath();
    // ManifestPublicKeyTexts() finds config.ini through the current directory, so the test moves
    // there for the call.
    QVERIFY(QDir::setCurrent(dir->path()));
    const QList<QByteArray> decoded = DecodePublicKeys(ManifestPublicKeyTexts());
    // Goes back before the comparisons: a failing QCOMPARE returns at once and would leave the
    // following tests in this folder.
    QDir::setCurrent(previous);

    QCOMPARE(decoded.size(), keys);
    // With two keys the order of the config.ini line is kept as well.
    if (keys == 2) {
        QCOMPARE(decoded[0], QByteArray(32, char(0xfb)));
        QCOMPARE(decoded[1], QByteArray(32, char(0xff)));
    }
}

// The first word is the version and the second line the digest. A damaged digest costs only
// itself, the version still counts; without a readable version the result is 0, as if nothing had
// been accepted.
void SignatureTest::acceptedVersion_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<quint64>("version");
    QTest::addColumn<QByteArray>("digest");

    // 16 characters four times over make the 64 lower-case hexadecimal digits of a digest.
    const QByteArray digest = QByteArray("0123456789abcdef").repeated(4);
    QTest::newRow("as written") << "1767164450\nsigned: " + digest + '\n'
                                << quint64(1767164450) << digest;
    QTest::newRow("without digest, as older updaters wrote it")
        << QByteArray("1767164450\n") << quint64(1767164450) << QByteArray();
    QTest::newRow("no end of line") << QByteArray("42") << quint64(42) << QByteArray();
    QTest::newRow("blanks and CR LF") << "  42 \r\nsigned: " + digest + "\r\n"
                                      << quint64(42) << digest;
    QTest::newRow("followed by text") << QByteArray("42 accepted\n") << quint64(42) << QByteArray();
    QTest::newRow("largest") << QByteArray("18446744073709551615\n")
                             << Q_UINT64_C(18446744073709551615) << QByteArray();
    QTest::newRow("digest too short")
        << "42\nsigned: " + digest.chopped(1) << quint64(42) << QByteArray();
    QTest::newRow("digest in upper case")
        << "42\nsigned: " + digest.toUpper() << quint64(42) << QByteArray();
    QTest::newRow("empty") << QByteArray() << quint64(0) << QByteArray();
    QTest::newRow("garbage") << QByteArray("version\n") << quint64(0) << QByteArray();
    // "@link" and "@pipe" are not file contents but marks that make acceptedVersion() create a
    // symbolic link or a named pipe at the path.
    QTest::newRow("a link is not followed") << QByteArray("@link") << quint64(0) << QByteArray();
    QTest::newRow("a pipe is not waited on") << QByteArray("@pipe") << quint64(0) << QByteArray();
}

void SignatureTest::acceptedVersion()
{
    QFETCH(QByteArray, content);
    QFETCH(quint64, version);
    QFETCH(QByteArray, digest);
    const QString path = AcceptedVersionPath(dir->path() + "/");
    if (content == "@link") {
        // The target holds a valid version, so following the link would show as 42 instead of 0.
        WriteAll(dir->filePath("elsewhere"), "42\n");
        QVERIFY(QFile::link(dir->filePath("elsewhere"), path));
    } else if (content == "@pipe") {
        // Nothing writes to this pipe: a plain open for reading would block and hang the test.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
    } else {
        WriteAll(path, content);
    }
    const AcceptedManifest accepted = ReadAcceptedManifest(path);
    QCOMPARE(accepted.version, version);
    QCOMPARE(accepted.signedDigest, digest);
}

void SignatureTest::acceptedVersionWrite()
{
    // The game directory is written with a backslash at its end, as PathToUpdate gets one.
    const QString path = AcceptedVersionPath(dir->path() + "\\");
    // The backslash must act as a separator. Taken as part of a name, it would give a file beside
    // the folder, named after both.
    QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("updatefile.version"));
    QCOMPARE(QFileInfo(path).absolutePath(), QDir(dir->path()).absolutePath());
    // A file that does not exist yet reads as version 0, which lets a first manifest of any
    // version pass.
    QCOMPARE(ReadAcceptedVersion(path), quint64(0));

    // This names a folder, which the test does not create beforehand; the list of files below
    // would not show it.
    const QString temporary = dir->filePath("updatefile.tmp");
    QVERIFY(WriteAcceptedManifest(path, {5, {}}, temporary));
    // Without a digest the file holds the version line alone, the form that the "without digest"
    // row reads back.
    QCOMPARE(ReadAll(path), QByteArray("5\n"));
    const QByteArray digest = QByteArray("0123456789abcdef").repeated(4);
    // The file exists by now, so its whole content must be replaced, not added to.
    QVERIFY(WriteAcceptedManifest(path, {Q_UINT64_C(18446744073709551615), digest}, temporary));
    QCOMPARE(ReadAll(path), "18446744073709551615\nsigned: " + digest + '\n');
    // Atomic replacement leaves no temporary file behind.
    QCOMPARE(QDir(dir->path()).entryList(QDir::Files), QStringList {"updatefile.version"});
    QVERIFY(QDir(temporary).isEmpty());

    // A link at the name is replaced, its target left alone.
    WriteAll(dir->filePath("elsewhere"), "keep");
    QVERIFY(QFile::remove(path));
    QVERIFY(QFile::link(dir->filePath("elsewhere"), path));
    QVERIFY(WriteAcceptedManifest(path, {7, {}}, temporary));
    // A write through the link would have kept the link and put the 7 into its target.
    QVERIFY(!QFileInfo(path).isSymLink());
    QCOMPARE(ReadAll(dir->filePath("elsewhere")), QByteArray("keep"));

    // Without a temporary folder nothing is written, and the old file stays.
    WriteAll(dir->filePath("blocker"), "a file where the folder would be");
    QVERIFY(!WriteAcceptedManifest(path, {8, {}}, dir->filePath("blocker")));
    // The 7 comes from the write before; 8 or 0 would mean that the failed write had touched the
    // file.
    QCOMPARE(ReadAcceptedVersion(path), quint64(7));
}

QTEST_GUILESS_MAIN(SignatureTest)
#include "tst_signature.moc"
