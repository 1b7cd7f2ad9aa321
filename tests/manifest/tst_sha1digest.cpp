/*
 * Checks a SHA-1 class and its file helpers against known digests, Qt's own hash and the sha1sum
 * program. The data functions make one set of rows per engine, and init() selects the row's engine
 * before the test body runs, so the bodies just hash and compare. For that reason the data of a
 * test here must have an "engine" column. Digests are taken in the order Restart, AddBytes or
 * DigestFileContents, Finish, then formatting.
 */
#include "manifest/Sha1Digest.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

// Lets QTest keep the enum in a data column and QFETCH take it out by type.
Q_DECLARE_METATYPE(Sha1Engine)

namespace {

// SHA-1 of a message of no bytes. The tests also expect it as the text for a path that cannot be
// read.
const char *const EmptyDigest = "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709";

// Every case runs once per compression the processor offers; both must agree with the
// expected value, and so with each other.
QList<Sha1Engine> Engines()
{
    // The portable engine comes first without a condition, so the list has at least one entry and
    // the tables built from it are not empty.
    QList<Sha1Engine> engines {Sha1Engine::Portable};
    if (Sha1HardwareAvailable())
        engines.append(Sha1Engine::Hardware);
    return engines;
}

const char *EngineName(Sha1Engine engine)
{
    return engine == Sha1Engine::Hardware ? "hardware" : "portable";
}

// Repeatable pseudo-random bytes from a 32-bit xorshift. The fixed seed gives the same bytes in
// each run, and a shorter pattern is the beginning of a longer one. The seed must not be zero,
// because the generator would then yield zeros for ever.
QByteArray Pattern(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = 2463534242u;
    for (int i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bytes[i] = char(state);
    }
    return bytes;
}

// Hashes the message in one AddBytes call, the reference for the split-input test. An unknown form
// would give an empty result, as the text is then left untouched.
QByteArray DigestOf(const QByteArray &message, Sha1Digest::TextForm form = Sha1Digest::PlainHex)
{
    Sha1Digest sha;
    sha.Restart();
    sha.AddBytes(message.constData(), quint32(message.size()));
    sha.Finish();
    QByteArray text;
    sha.FormatDigestInto(text, form);
    return text;
}

QByteArray Sha1sumOf(const QString &path)
{
    QProcess process;
    process.start(QStringLiteral("sha1sum"), {path});
    // Also covers a program that could not be started. The text returned cannot equal a digest, so
    // the comparison fails and shows the reason.
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return QByteArray("sha1sum failed");
    // sha1sum prints 40 lower-case digits and then the file name; the digests under test are upper
    // case.
    return process.readAllStandardOutput().left(40).toUpper();
}

} // namespace

class TestSha1Digest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanupTestCase();

    void standardVectors_data();
    void standardVectors();
    void splitInput_data();
    void splitInput();
    void filesAgainstSha1sum_data();
    void filesAgainstSha1sum();
    void unreadablePaths_data();
    void unreadablePaths();
    void textForms_data();
    void textForms();
    // The body needs no data of its own, but init() still fetches the engine.
    void unknownFormWritesNothing_data() { EngineRows(); }
    void unknownFormWritesNothing();
    void finishWipesTheMessage_data() { EngineRows(); }
    void finishWipesTheMessage();

private:
    static void EngineRows();
    // Shared by the file tests and removed with the test object. Rows of both engines use the same
    // file names, so the later row overwrites the earlier one's file.
    QTemporaryDir dir;
};

void TestSha1Digest::EngineRows()
{
    QTest::addColumn<Sha1Engine>("engine");
    for (const Sha1Engine engine : Engines())
        QTest::newRow(EngineName(engine)) << engine;
}

void TestSha1Digest::init()
{
    QFETCH(Sha1Engine, engine);
    // The call returns the engine now in force, which differs from the one asked for when the
    // processor cannot run it.
    if (Sha1SelectEngine(engine) != engine) {
        // QSKIP with its single argument trips clang's pedantic check on variadic macros.
        QTest::qSkip("this processor lacks the SHA extensions", __FILE__, __LINE__);
        return;
    }
}

void TestSha1Digest::cleanupTestCase()
{
    Sha1SelectEngine(Sha1Engine::Hardware);
}

void TestSha1Digest::standardVectors_data()
{
    QTest::addColumn<Sha1Engine>("engine");
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("expected");

    for (const Sha1Engine engine : Engines()) {
        const char *name = EngineName(engine);
        QTest::addRow("%s empty", name) << engine << QByteArray() << QByteArray(EmptyDigest);
        QTest::addRow("%s abc", name) << engine << QByteArray("abc")
                                      << QByteArray("A9993E364706816ABA3E25717850C26C9CD0D89D");
        // 56 bytes leave no room in the 64-byte block for the end mark and the 8-byte length (56 +
        // 1 + 8 = 65), so the padding takes a second block.
        QTest::addRow("%s 448 bits", name)
            << engine << QByteArray("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")
            << QByteArray("84983E441C3BD26EBAAE4AA1F95129E5E54670F1");
        // 1000000 bytes are exactly 15625 blocks, so the padding fills a block of its own.
        QTest::addRow("%s a million a", name)
            << engine << QByteArray(1000000, 'a')
            << QByteArray("34AA973CD4C4DAA4F61EEB2BDBAD27316534016F");
        QTest::addRow("%s 640 bytes of digits", name)
            << engine
            << QByteArray("0123456701234567012345670123456701234567012345670123456701234567")
                   .repeated(10)
            << QByteArray("DEA356A2CDDD90C7A7ECEDC5EBB563934F460452");
    }
}

void TestSha1Digest::standardVectors()
{
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, expected);
    QCOMPARE(DigestOf(message), expected);
}

void TestSha1Digest::splitInput_data()
{
    QTest::addColumn<Sha1Engine>("engine");
    QTest::addColumn<int>("total");
    QTest::addColumn<QList<int>>("pieces"); // lengths of the calls; the rest goes last

    for (const Sha1Engine engine : Engines()) {
        const char *name = EngineName(engine);
        QList<int> ones;
        for (int i = 0; i < 300; ++i)
            ones.append(1);
        // The 300 pieces use up the message, so the closing call adds zero bytes.
        QTest::addRow("%s one byte at a time", name) << engine << 300 << ones;
        QTest::addRow("%s 63 + 1", name) << engine << 64 << QList<int> {63};
        QTest::addRow("%s 64 + 64", name) << engine << 128 << QList<int> {64};
        QTest::addRow("%s 65", name) << engine << 65 << QList<int> {};
        // The 64-byte call starts at offset 1: 63 bytes complete the first block and one is
        // carried over. The last 130 then complete the second block, fill a third and leave 3.
        QTest::addRow("%s 1 + 64 + 130", name) << engine << 195 << QList<int> {1, 64};
        QTest::addRow("%s empty calls between", name) << engine << 200 << QList<int> {0, 70, 0, 0};
        QTest::addRow("%s 63 + 65 + 63 across blocks", name)
            << engine << 4096 << QList<int> {63, 65, 63, 1000, 1};
    }
}

void TestSha1Digest::splitInput()
{
    QFETCH(int, total);
    QFETCH(QList<int>, pieces);
    const QByteArray message = Pattern(total);

    Sha1Digest sha;
    sha.Restart();
    int offset = 0;
    for (const int piece : pieces) {
        sha.AddBytes(message.constData() + offset, quint32(piece));
        offset += piece;
    }
    sha.AddBytes(message.constData() + offset, quint32(total - offset));
    sha.Finish();
    QByteArray split;
    QVERIFY(sha.FormatDigestInto(split, Sha1Digest::PlainHex));

    QCOMPARE(split, DigestOf(message));
    // The first comparison would miss an error common to split and whole input; Qt's hash is
    // independent of both.
    QCOMPARE(split, QCryptographicHash::hash(message, QCryptographicHash::Sha1).toHex().toUpper());
}

void TestSha1Digest::filesAgainstSha1sum_data()
{
    QTest::addColumn<Sha1Engine>("engine");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("size");

    for (const Sha1Engine engine : Engines()) {
        const char *engineName = EngineName(engine);
        // 55 bytes are the most that fit in one block with their padding, 56 the first that do
        // not. 524800 is 8200 whole blocks, 524801 leaves one byte over and 3 * 524800 + 17 leaves
        // 17.
        for (const int size : {0, 55, 56, 64, 524800, 524801, 3 * 524800 + 17})
            QTest::addRow("%s %d bytes", engineName, size)
                << engine << QStringLiteral("file-%1.bin").arg(size) << size;
        // A name outside Latin-1 must reach the very file, not one spelt with '?'.
        QTest::addRow("%s name outside Latin-1", engineName)
            << engine << QStringLiteral("données-日本-Ωmega.bin") << 1000;
    }
}

void TestSha1Digest::filesAgainstSha1sum()
{
    QFETCH(QString, name);
    QFETCH(int, size);
    const QString path = dir.filePath(name);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(Pattern(size));
    // Closing flushes Qt's buffer; until then another reader of the file could miss its end.
    file.close();

    const QByteArray expected = Sha1sumOf(path);
    QCOMPARE(FileDigestText(path), expected);
    QCOMPARE(FileDigestText(QFile::encodeName(path)), expected);

    Sha1Digest sha;
    sha.Restart();
    QVERIFY2(sha.DigestFileContents(QFile::encodeName(path).constData()),
             "a readable file must be read to its end");
    sha.Finish();
    QByteArray text;
    sha.FormatDigestInto(text, Sha1Digest::PlainHex);
    QCOMPARE(text, expected);
}

void TestSha1Digest::unreadablePaths_data()
{
    QTest::addColumn<Sha1Engine>("engine");
    QTest::addColumn<QString>("path");
    for (const Sha1Engine engine : Engines()) {
        QTest::addRow("%s missing file", EngineName(engine))
            << engine << dir.filePath(QStringLiteral("no such file"));
        // On Linux a directory can be opened for reading but the reads fail, so a successful open
        // must not count as success.
        QTest::addRow("%s directory", EngineName(engine)) << engine << dir.path();
    }
}

void TestSha1Digest::unreadablePaths()
{
    QFETCH(QString, path);
    Sha1Digest sha;
    sha.Restart();
    QVERIFY(!sha.DigestFileContents(QFile::encodeName(path).constData()));
    QVERIFY(!sha.DigestFileContents(static_cast<const char *>(nullptr)));
    QCOMPARE(FileDigestText(path), QByteArray(EmptyDigest));
}

void TestSha1Digest::textForms_data()
{
    QTest::addColumn<Sha1Engine>("engine");
    // Carried as int, since only the engine enum is declared as a metatype; textForms() casts it
    // back.
    QTest::addColumn<int>("form");
    QTest::addColumn<QByteArray>("expected");
    for (const Sha1Engine engine : Engines()) {
        const char *name = EngineName(engine);
        QTest::addRow("%s spaced hex", name)
            << engine << int(Sha1Digest::SpacedHex)
            << QByteArray("A9 99 3E 36 47 06 81 6A BA 3E 25 71 78 50 C2 6C 9C D0 D8 9D");
        QTest::addRow("%s decimal", name)
            << engine << int(Sha1Digest::Decimal)
            << QByteArray(
                   "169 153 62 54 71 6 129 106 186 62 37 113 120 80 194 108 156 208 216 157");
        QTest::addRow("%s plain hex", name)
            << engine << int(Sha1Digest::PlainHex)
            << QByteArray("A9993E364706816ABA3E25717850C26C9CD0D89D");
    }
}

void TestSha1Digest::textForms()
{
    QFETCH(int, form);
    QFETCH(QByteArray, expected);
    QCOMPARE(DigestOf("abc", Sha1Digest::TextForm(form)), expected);

    // The longest decimal text (twenty bytes of 255) fills the 80-character buffer.
    Sha1Digest sha;
    // Sets the digest directly, without hashing, because FormatDigest works from this field.
    std::memset(sha.digest, 0xFF, sizeof sha.digest);
    char buffer[80];
    QVERIFY(sha.FormatDigest(buffer, Sha1Digest::Decimal));
    // Twenty numbers of three digits and 19 spaces make 79 characters; the terminator is the 80th.
    QCOMPARE(std::strlen(buffer), size_t(79));

    QCOMPARE(StripWhitespace(" A9\t99\n3E\v36\f47\r06 "), QByteArray("A9993E364706"));
}

void TestSha1Digest::unknownFormWritesNothing()
{
    QFETCH(Sha1Engine, engine);
    Q_UNUSED(engine)
    Sha1Digest sha;
    sha.Finish();
    // Larger than the 80 characters the longest form needs, so a write just past them would show
    // too.
    char buffer[84];
    std::memset(buffer, 'x', sizeof buffer);
    QVERIFY(!sha.FormatDigest(buffer, Sha1Digest::TextForm(3)));
    QCOMPARE(QByteArray(buffer, sizeof buffer), QByteArray(sizeof buffer, 'x'));
    QVERIFY(!sha.FormatDigest(nullptr, Sha1Digest::PlainHex));

    QByteArray text("unchanged");
    QVERIFY(!sha.FormatDigestInto(text, Sha1Digest::TextForm(3)));
    QCOMPARE(text, QByteArray("unchanged"));
}

void TestSha1Digest::finishWipesTheMessage()
{
    QFETCH(Sha1Engine, engine);
    Q_UNUSED(engine)
    Sha1Digest sha;
    // No Restart here: a newly built object must be ready for input. Of the 100 bytes, 64 fill a
    // block and 36 wait in the buffer until Finish, which are the ones that could be left behind.
    const QByteArray message = Pattern(100);
    sha.AddBytes(message.constData(), quint32(message.size()));
    sha.Finish();

    // The schedule of the zeroed block is all zeros: no message word is left in workspace.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(sha.block), 64), QByteArray(64, '\0'));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(sha.workspace), 64), QByteArray(64, '\0'));
    QCOMPARE(sha.bitCount[0], 0u);
    QCOMPARE(sha.bitCount[1], 0u);
    // The wipe must spare the digest, whose bytes lie in memory in the order of the text.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(sha.digest), 20).toHex().toUpper(),
             QCryptographicHash::hash(message, QCryptographicHash::Sha1).toHex().toUpper());
}

QTEST_GUILESS_MAIN(TestSha1Digest)
#include "tst_sha1digest.moc"
