// Signing as the publishing tool does it: key files, the version of the next publication, the
// signature file, and a publication whose manifest is swapped on disk while it is signed.

#include "../support/TestMirror.h"
#include "../support/TextLines.h"
#include "publish/ExclusionList.h"
#include "publish/GameTree.h"
#include "publish/MirrorLayout.h"
#include "publish/MirrorPublisher.h"
#include "publish/PlainFile.h"
#include "publish/ProgressBar.h"
#include "publish/SignPublication.h"
#include "publish/SigningKey.h"

#include "signature/ManifestSignature.h"
#include "signature/PublicKeys.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cstdio>
#include <limits>
#include <thread>

#include <sys/stat.h>

// Drives key files, version choice and signature files through real files in a temporary
// directory, then signs manifests while a second thread replaces them. Qt Test calls initTestCase
// once to make two key pairs, a manifest and a publication time, which the tests read but leave
// unchanged. It calls init before each test function and each data row, so a test starts with an
// empty directory and leaves nothing for the next one.
class SigningTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void keyFileRoundTrip();
    void keyFileNeverReplaced();
    // Qt Test pairs a slot with its table by the _data suffix, so both must be renamed together.
    void keyFileReadableByOthersRefused_data();
    void keyFileReadableByOthersRefused();
    void keyFileDamagedRefused();

    void publicationVersion_data();
    void publicationVersion();
    void previousSignatureIsAPipe();
    void signatureFileReplacesALink();
    void signsTheBytesItWrote();

private:
    // A mirror whose manifest is dir/updatefile.comp.
    MirrorLayout Layout() const
    {
        // Builds on dir, so it is usable only once init has run.
        MirrorLayout layout;
        QString error;
        layout.Set(dir->path(), QStringLiteral("/updatefile.comp"), QStringLiteral("/files"),
                   &error);
        return layout;
    }

    // The tests publish with oldKey; newKey stands for a valid key that is not the expected one.
    SigningKey oldKey;
    SigningKey newKey;
    QByteArray manifest;
    QDateTime published;
    QScopedPointer<QTemporaryDir> dir;
};

void SigningTest::initTestCase()
{
    QVERIFY(GenerateSigningKey(&oldKey));
    QVERIFY(GenerateSigningKey(&newKey));
    // Multiplying by 7 walks through all 256 byte values in a block, zero and newline included, so
    // text handling of the manifest would show up. Adding i / 256 makes successive blocks differ:
    // byte 0 is 0, byte 256 is 1792 + 1, which masks to 1.
    for (int i = 0; i < 4096; ++i)
        manifest.append(char((i * 7 + i / 256) & 0xff));
    // A fixed UTC time keeps the expected versions independent of the clock and time zone. It is
    // 1798700450 seconds since the epoch.
    published = QDateTime(QDate(2026, 12, 31), QTime(7, 0, 50), Qt::UTC);
}

void SigningTest::init()
{
    // reset deletes the previous QTemporaryDir, which removes its directory. The tests reuse names
    // such as manifest.key, and WriteKeyFile refuses a path that is taken.
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
}

void SigningTest::keyFileRoundTrip()
{
    const QString path = dir->filePath("manifest.key");
    QString error;
    QVERIFY2(WriteKeyFile(path, oldKey, &error), qPrintable(error));
    // Qt also reports the current user's own access through the User flags. With those masked out,
    // exactly mode 600 must remain.
    QCOMPARE(QFile::permissions(path) & ~(QFile::ReadUser | QFile::WriteUser),
             QFile::ReadOwner | QFile::WriteOwner);

    const QList<QByteArray> lines = ReadFileBytes(path).split('\n');
    // split returns an empty piece after a closing newline, so three ended lines count as 4.
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0], QByteArray("zey.updater signing key 1"));
    QCOMPARE(lines[1], "public: " + PublicKeyText(oldKey.publicKey).toLatin1());

    SigningKey read;
    QVERIFY2(ReadKeyFile(path, &read, &error), qPrintable(error));
    QCOMPARE(read.publicKey, oldKey.publicKey);
    QCOMPARE(read.secretKey, oldKey.secretKey);
    // What config.ini holds checks what the key file signs.
    const QList<QByteArray> configured = DecodePublicKeys({PublicKeyText(read.publicKey)});
    QCOMPARE(
        CheckManifestSignature(manifest, SignManifest(manifest, read, 7, published), configured, 0),
        SignatureCheck::Good);
}

void SigningTest::keyFileNeverReplaced()
{
    const QString path = dir->filePath("manifest.key");
    QString error;
    QVERIFY(WriteKeyFile(path, oldKey, &error));
    const QByteArray before = ReadFileBytes(path);
    // A different key is offered, since rewriting the same one would leave the bytes equal and
    // hide an overwrite.
    QVERIFY(!WriteKeyFile(path, newKey, &error));
    QVERIFY(error.contains(path));
    QCOMPARE(ReadFileBytes(path), before);
}

void SigningTest::keyFileReadableByOthersRefused_data()
{
#ifndef Q_OS_UNIX
    // QSKIP in a data function skips the test that belongs to it as well.
    QSKIP("file modes are POSIX");
#endif
    QTest::addColumn<int>("extra");
    QTest::newRow("group readable") << int(QFile::ReadGroup);
    QTest::newRow("world readable") << int(QFile::ReadOther);
    // Write access for the group is refused even though it discloses nothing: the check covers
    // more than reading.
    QTest::newRow("group writable") << int(QFile::WriteGroup);
}

void SigningTest::keyFileReadableByOthersRefused()
{
    QFETCH(int, extra);
    const QString path = dir->filePath("manifest.key");
    QString error;
    QVERIFY(WriteKeyFile(path, oldKey, &error));
    // Adds a single permission to those WriteKeyFile set, for example 600 plus group read gives
    // 640. Nothing else about the file changes, so the refusal can only come from the mode.
    QVERIFY(
        QFile::setPermissions(path, QFile::permissions(path) | QFile::Permissions::fromInt(extra)));
    SigningKey read;
    QVERIFY(!ReadKeyFile(path, &read, &error));
    QVERIFY2(error.contains("chmod 600"), qPrintable(error));
}

void SigningTest::keyFileDamagedRefused()
{
    const QString path = dir->filePath("manifest.key");
    QString error;
    QVERIFY(WriteKeyFile(path, oldKey, &error));
    QByteArray text = ReadFileBytes(path);
    const QByteArray otherPublic = "public: " + newKey.publicKey.toBase64();
    text = WithLine(text, 1, otherPublic);
    QFile::remove(path);
    QFile file(path);
    // The permissions passed to open apply when the file is created. Owner-only access keeps the
    // mode check from being the reason for the refusal, which must mention damage.
    QVERIFY(file.open(QIODevice::WriteOnly, QFile::ReadOwner | QFile::WriteOwner));
    file.write(text);
    file.close();

    SigningKey read;
    QVERIFY(!ReadKeyFile(path, &read, &error));
    QVERIFY2(error.contains("damaged"), qPrintable(error));
    QVERIFY(!ReadKeyFile(dir->filePath("missing.key"), &read, &error));
}

void SigningTest::publicationVersion_data()
{
    // Null and empty differ here: publicationVersion writes no file for a null value but a
    // zero-byte file for an empty one.
    QTest::addColumn<QByteArray>("previousManifest"); // null: none
    QTest::addColumn<QByteArray>("previousSignature"); // null: none
    QTest::addColumn<qint64>("requested"); // -1: none
    QTest::addColumn<qint64>("version"); // -1: refused

    // With no version requested, the publication time in seconds is the expected version unless
    // the previous genuine signature already reaches it.
    const qint64 seconds = published.toSecsSinceEpoch();
    const QByteArray signed100 = SignManifest(manifest, oldKey, 100, published);
    const QByteArray signedAhead
        = SignManifest(manifest, oldKey, quint64(seconds) + 100, published);
    // Adding one to the highest quint64 would wrap to 0, so no next version exists.
    const QByteArray highest
        = SignManifest(manifest, oldKey, std::numeric_limits<quint64>::max(), published);
    // A version raised by hand to one below the highest: the signature no longer holds.
    const QByteArray planted = WithLine(signed100, 1, "version: 18446744073709551614");
    const QByteArray otherKey = SignManifest(manifest, newKey, 100, published);
    const QByteArray otherBytes = SignManifest("other bytes", oldKey, 100, published);

    QTest::newRow("first publication") << QByteArray() << QByteArray() << qint64(-1) << seconds;
    QTest::newRow("first, version given") << QByteArray() << QByteArray() << qint64(5) << qint64(5);
    QTest::newRow("first signature of an unsigned mirror")
        << manifest << QByteArray() << qint64(-1) << seconds;
    // The clock is behind the previous version here, so the result is that version plus one:
    // seconds + 100 gives seconds + 101.
    QTest::newRow("next publication")
        << manifest << signedAhead << qint64(-1) << qint64(seconds + 101);
    // An older genuine pair put back by whoever may write the mirror.
    QTest::newRow("older signature put back") << manifest << signed100 << qint64(-1) << seconds;
    QTest::newRow("higher version given") << manifest << signed100 << qint64(200) << qint64(200);
    // A requested version must be strictly above a genuine previous one: after 100, 200 passes
    // while 100 and 99 are refused.
    QTest::newRow("same version given") << manifest << signed100 << qint64(100) << qint64(-1);
    QTest::newRow("lower version given") << manifest << signed100 << qint64(99) << qint64(-1);
    QTest::newRow("no version above") << manifest << highest << qint64(-1) << qint64(-1);
    // Were the edited number believed, the next version would be 18446744073709551615, and nothing
    // could be published after it.
    QTest::newRow("planted version") << manifest << planted << qint64(-1) << qint64(-1);
    QTest::newRow("planted version, version given")
        << manifest << planted << qint64(7) << qint64(7);
    // A previous signature that does not check out stops the automatic choice, but a version given
    // by hand still goes through, even a low one such as 3.
    QTest::newRow("signed with another key") << manifest << otherKey << qint64(-1) << qint64(-1);
    QTest::newRow("signed with another key, version given")
        << manifest << otherKey << qint64(3) << qint64(3);
    QTest::newRow("signature of other bytes") << manifest << otherBytes << qint64(-1) << qint64(-1);
    QTest::newRow("manifest missing") << QByteArray() << signed100 << qint64(-1) << qint64(-1);
    QTest::newRow("not a signature file")
        << manifest << QByteArray("garbage\n") << qint64(-1) << qint64(-1);
    // Unlike the unsigned mirror above, a signature file exists here, and an empty one must not
    // count as none.
    QTest::newRow("empty signature file") << manifest << QByteArray("") << qint64(-1) << qint64(-1);
}

void SigningTest::publicationVersion()
{
    QFETCH(QByteArray, previousManifest);
    QFETCH(QByteArray, previousSignature);
    QFETCH(qint64, requested);
    QFETCH(qint64, version);

    const QString path = dir->filePath("updatefile.comp");
    if (!previousManifest.isNull())
        WriteFileBytes(path, previousManifest);
    if (!previousSignature.isNull())
        WriteFileBytes(path + ".sig", previousSignature);
    // Stays empty for -1, which tells PublicationVersion to choose the number itself.
    std::optional<quint64> asked;
    if (requested >= 0)
        asked = quint64(requested);
    quint64 result = 0;
    QString error;
    const bool ok = PublicationVersion(Layout(), oldKey, asked, published, &result, &error);
    // Success must agree with the row: a version of -1 expects a refusal, which must also leave an
    // error text.
    QVERIFY2(ok == (version >= 0), qPrintable(error));
    if (ok)
        QCOMPARE(result, quint64(version));
    else
        QVERIFY(!error.isEmpty());
}

void SigningTest::previousSignatureIsAPipe()
{
    // Opening a pipe for reading waits for a writer: the tool would hang for good.
    const QString path = dir->filePath("updatefile.comp");
    WriteFileBytes(path, manifest);
    QCOMPARE(mkfifo(QFile::encodeName(path + ".sig").constData(), 0644), 0);
    quint64 result = 0;
    QString error;
    QVERIFY(!PublicationVersion(Layout(), oldKey, std::nullopt, published, &result, &error));
    QVERIFY2(error.contains(path + ".sig"), qPrintable(error));
    // A requested version succeeds although the pipe is still in place.
    QVERIFY(PublicationVersion(Layout(), oldKey, 9, published, &result, &error));
    QCOMPARE(result, quint64(9));
}

void SigningTest::signatureFileReplacesALink()
{
    // The signature covers the bytes handed over, and the file replaces a link at its path
    // instead of writing through it.
    const QString path = dir->filePath("updatefile.comp.sig");
    const QString elsewhere = dir->filePath("elsewhere");
    WriteFileBytes(elsewhere, "keep");
    QVERIFY(QFile::link(elsewhere, path));
    QString error;
    const QByteArray text = SignatureFileFor(manifest, oldKey, 42, published, &error);
    QVERIFY2(!text.isEmpty(), qPrintable(error));
    QVERIFY2(ReplaceFile(path, text, &error), qPrintable(error));
    QCOMPARE(ReadFileBytes(elsewhere), QByteArray("keep"));
    QVERIFY(!QFileInfo(path).isSymLink());
    // Clients have to read the signature, so it must be world readable, unlike a key file.
    QCOMPARE(QFileInfo(path).permissions() & QFile::ReadOther, QFile::ReadOther);
    ManifestSignature signature;
    QCOMPARE(
        CheckManifestSignature(manifest, ReadFileBytes(path), {oldKey.publicKey}, 0, &signature),
        SignatureCheck::Good);
    QCOMPARE(signature.version, quint64(42));

    QVERIFY(!ReplaceFile(dir->filePath("missing/updatefile.comp.sig"), text, &error));
    SigningKey broken = oldKey;
    // Shortens only the copy's secret key by one byte; oldKey stays whole. An empty result is how
    // SignatureFileFor reports failure.
    broken.secretKey.chop(1);
    QVERIFY(SignatureFileFor(manifest, broken, 42, published, &error).isEmpty());
}

void SigningTest::signsTheBytesItWrote()
{
    // Someone who may write MIRROR_DIR keeps renaming a manifest of his own over the one being
    // published. The signature must still be that of the tool's own manifest, never his.
    const QString game = dir->filePath("game");
    const QString mirror = dir->filePath("mirror");
    QVERIFY(QDir().mkpath(game));
    QVERIFY(QDir().mkpath(mirror + "/update"));
    WriteFileBytes(game + "/a.txt", "a");
    ExclusionList exclusions;
    GameTree tree;
    QVERIFY(tree.Walk(game, exclusions));
    MirrorLayout layout;
    QString error;
    QVERIFY(layout.Set(mirror, MirrorLayout::DefaultManifestPath(),
                       MirrorLayout::DefaultFilesPath(), &error));
    ProgressBar progress(false);
    MirrorPublisher publisher(layout, progress);
    publisher.SetSignature(&oldKey, 1, published);
    QVERIFY(publisher.PublishManifestOnly(tree));
    // Taken before the thread starts, while the path can only hold the tool's own manifest. The
    // tree does not change, so later runs are expected to produce these same bytes.
    const QByteArray genuine = ReadFileBytes(layout.manifestFile());

    std::atomic<bool> stop {false};
    std::thread attacker([&] {
        const QByteArray planted = QFile::encodeName(mirror + "/update/planted");
        const QByteArray target = QFile::encodeName(layout.manifestFile());
        while (!stop) {
            if (FILE *file = std::fopen(planted.constData(), "wb")) {
                std::fputs("planted manifest", file);
                std::fclose(file);
                // rename swaps the finished file in as one step, so the path never shows a
                // half-written one.
                std::rename(planted.constData(), target.constData());
            }
        }
    });
    // Failures are counted and compared after the join. A failing QCOMPARE returns from the
    // function, and destroying a thread that is still joinable ends the program.
    int signedPlanted = 0;
    for (int run = 0; run < 200; ++run) {
        if (!publisher.PublishManifestOnly(tree))
            continue; // the planted file can win the race to the path; that is no signature
        // Only the signature is read back, because the manifest on disk may be the planted one by
        // now. It is checked against the genuine bytes instead.
        const QByteArray signature = ReadFileBytes(layout.manifestFile() + ".sig");
        if (CheckManifestSignature(genuine, signature, {oldKey.publicKey}, 0)
            != SignatureCheck::Good)
            ++signedPlanted;
    }
    // Must come before join, which would otherwise wait forever on the loop.
    stop = true;
    attacker.join();
    QCOMPARE(signedPlanted, 0);
}

// Runs without a GUI application, so no display is needed. The moc output is included after it
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(SigningTest)
#include "tst_signing.moc"
