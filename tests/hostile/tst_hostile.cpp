// Manifests and packages written by an attacker: paths that leave the game directory, names
// and documents of absurd size or shape, entity expansion, and a zlib stream that unpacks to
// gigabytes. Each must be refused or handled with bounded memory, and nothing outside the game
// directory may be opened.
#include "../support/AccessWatch.h"
#include "manifest/FileUpdateRetriever.h"
#include "manifest/SafePath.h"
#include "manifest/Sha1Digest.h"
#include "update/ByteBuffer.h"
#include "update/DecompressFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <zlib.h>

#include <functional>
#include <memory>

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the address sanitizer by a macro, Clang through __has_feature. The define turns
// off the memory limits and shrinks the manifest of a million entries.
#define ZEY_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The test is nested because a compiler without __has_feature could not parse the call in the same
// condition as the defined().
#define ZEY_SANITIZED 1
#endif
#endif

namespace {

// What one scan signalled. finishedCount is kept apart from the list because a scan must finish
// exactly once, even when the document is broken or nothing is to be fetched.
struct ScanResult {
    int finishedCount = 0;
    QList<SFile> files;
    QStringList refused;
};

// Returns as soon as GetListFilesToUpdate does, without running an event loop, so it relies on
// both signals having been emitted by then. The lambdas hold result by reference, which holds
// because the retriever is destroyed before it.
ScanResult Scan(const QString &manifestPath, const QString &baseDirectory, int threads = 1)
{
    ScanResult result;
    FileUpdateRetriever retriever(manifestPath, baseDirectory);
    retriever.SetScanThreads(threads);
    QObject::connect(&retriever, &FileUpdateRetriever::finished, [&](const QList<SFile> &files) {
        ++result.finishedCount;
        result.files = files;
    });
    // Refused paths are appended while the files are replaced, so paths refused in several signals
    // add up.
    QObject::connect(&retriever, &FileUpdateRetriever::refused,
                     [&](const QStringList &paths) { result.refused += paths; });
    retriever.GetListFilesToUpdate();
    return result;
}

QStringList Paths(const QList<SFile> &files)
{
    QStringList paths;
    for (const SFile &file : files)
        paths << file.relativePath;
    return paths;
}

// Starts with a blank so that it can be appended directly to a tag name. Escaping quotes,
// ampersands and angle brackets keeps the name one attribute value; the entity tests write their
// references by hand, because here "&x;" would become plain text.
QByteArray Attribute(const char *name, const QString &value)
{
    return QByteArray(" ") + name + "=\"" + value.toHtmlEscaped().toUtf8() + '"';
}

// Writes a manifest piece by piece, so that huge documents never sit in memory.
bool WriteManifest(const QString &path, const std::function<void(QFile &)> &body)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    body(file);
    return file.error() == QFileDevice::NoError;
}

// Peak resident memory since Start, in MiB (Linux: /proc/self/clear_refs resets the peak).
class PeakMemory {
public:
    // Resets the peak first and then takes the baseline. Whatever the test already holds at this
    // moment is in the baseline and does not count as growth, so call it after the input has been
    // prepared.
    void Start()
    {
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        // Where the reset is not possible the old peak stands, and the growth can only come out
        // larger, never smaller.
        if (clear.open(QIODevice::WriteOnly))
            clear.write("5");
        baseline = Field("VmRSS:");
    }
    // The kernel gives both fields in KiB. The division drops the fraction, so a growth of 63.9
    // MiB counts as 63.
    qint64 GrowthMiB() const { return (Field("VmHWM:") - baseline) / 1024; }
    // The address sanitizer's shadow and quarantine hide what the code itself holds.
    bool Available() const
    {
#ifdef ZEY_SANITIZED
        return false;
#else
        // Field answers 0 where /proc has no such entry, so on other platforms the limits are
        // skipped instead of failing.
        return Field("VmHWM:") > 0;
#endif
    }

private:
    // Returns the first number after the name: "VmHWM:   12345 kB" gives 12345. A file that cannot
    // be opened or a missing field gives 0.
    static qint64 Field(const char *name)
    {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return 0;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith(name))
                return line.mid(qstrlen(name)).trimmed().split(' ').value(0).toLongLong();
        }
        return 0;
    }
    qint64 baseline = 0;
};

// A zlib stream of size MiB of zero bytes, built from one repeated flushed deflate block, so
// that a stream unpacking to gigabytes costs only a few megabytes and milliseconds to make.
QByteArray ZeroBomb(qint64 mebibytes)
{
    const QByteArray zeros(1 << 20, '\0');
    z_stream stream {};
    // Negative window bits make raw deflate without header and checksum. Both are added by hand
    // below, since the compressor sees only two of the many MiB and could not know the checksum of
    // the whole.
    deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    auto deflatePiece = [&](const QByteArray &input, int flush) {
        // Room for the worst case and the flush marker, so one call to deflate takes the whole
        // input and the usual loop over a full output buffer is not needed.
        QByteArray piece(int(deflateBound(&stream, uLong(input.size()))) + 64, '\0');
        // zlib declares next_in without const but does not write through it.
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.constData()));
        stream.avail_in = uInt(input.size());
        stream.next_out = reinterpret_cast<Bytef *>(piece.data());
        stream.avail_out = uInt(piece.size());
        deflate(&stream, flush);
        // avail_out is the room left over, so the piece shrinks to what was written.
        piece.truncate(piece.size() - int(stream.avail_out));
        return piece;
    };
    // After a full flush the compressor forgets its history, so every later MiB of zeros comes
    // out as the same bytes.
    const QByteArray first = deflatePiece(zeros, Z_FULL_FLUSH);
    const QByteArray repeated = deflatePiece(zeros, Z_FULL_FLUSH);
    // No more input, just the mark of the last block, without which the stream would count as cut
    // short.
    const QByteArray last = deflatePiece(QByteArray(), Z_FINISH);
    deflateEnd(&stream);

    // The inner call returns Adler-32's start value; the outer one gives the checksum of a single
    // MiB of zeros.
    const uLong blockAdler
        = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef *>(zeros.constData()),
                  uInt(zeros.size()));
    uLong total = blockAdler;
    // The two bytes are the zlib header, in front of the raw deflate data.
    QByteArray result("\x78\xda");
    result += first;
    // Starts at 1 because first already holds one MiB: 4096 gives first and 4095 repeats.
    // Combining checksums needs just the length of the piece added, so the gigabytes are never
    // walked.
    for (qint64 i = 1; i < mebibytes; ++i) {
        result += repeated;
        total = adler32_combine64(total, blockAdler, zeros.size());
    }
    result += last;
    // The checksum ends the stream with its highest byte first: 0x01020304 is appended as 01 02 03
    // 04.
    for (int shift = 24; shift >= 0; shift -= 8)
        result += char((total >> shift) & 0xff);
    return result;
}

} // namespace

// QtTest calls init and cleanup around every row, so each one starts with a new folder holding the
// game directory and, beside it, a file that must stay untouched. Most tests then write a
// manifest, scan it and compare the listed and refused paths; the last one unpacks a manifest
// instead.
class HostileTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void unsafePathIsRefused_data();
    void unsafePathIsRefused();
    void oddButSafeNamesAreKept_data();
    void oddButSafeNamesAreKept();
    void hugeNamesAreHandled_data();
    void hugeNamesAreHandled();
    void millionEntriesScanInBoundedMemory_data();
    void millionEntriesScanInBoundedMemory();
    void deepNestingIsWalked();
    void entityExpansionStaysBounded_data();
    void entityExpansionStaysBounded();
    void streamUnpackingToGigabytesFails();

private:
    std::unique_ptr<QTemporaryDir> temporary;
    QString gameDirectory;
    QString outsideDirectory;
    QString manifestPath;
};

void HostileTest::init()
{
    temporary = std::make_unique<QTemporaryDir>();
    QVERIFY(temporary->isValid());
    QDir root(temporary->path());
    // Creates game and data in one call, since mkpath makes missing parents too.
    QVERIFY(root.mkpath(QStringLiteral("game/data")));
    QVERIFY(root.mkpath(QStringLiteral("outside")));
    gameDirectory = root.filePath(QStringLiteral("game"));
    outsideDirectory = root.filePath(QStringLiteral("outside"));
    // Only the path is set here. Each test writes the manifest itself.
    manifestPath = gameDirectory + QStringLiteral("/updatefile.xml");
    // The file has to exist: a path that leads out of the game directory then finds something to
    // open, which the watch can notice.
    QFile victim(outsideDirectory + QStringLiteral("/victim.dat"));
    QVERIFY(victim.open(QIODevice::WriteOnly));
    victim.write("the player's own file, not the game's");
}

void HostileTest::cleanup()
{
    // Destroying the object removes the folder with all that the row wrote.
    temporary.reset();
}

void HostileTest::unsafePathIsRefused_data()
{
    QTest::addColumn<QString>("directoryName");
    QTest::addColumn<QString>("fileName");

    // "@" stands for the absolute path of the folder beside the game directory.
    QTest::newRow("parent in the file name") << QString() << "..\\outside\\victim.dat";
    QTest::newRow("parent with slashes") << QString() << "../outside/victim.dat";
    QTest::newRow("parent in the directory") << "..\\outside\\"
                                             << "victim.dat";
    QTest::newRow("parent after a name") << "data\\..\\..\\outside\\"
                                         << "victim.dat";
    QTest::newRow("parent at the end") << QString() << "data\\..";
    QTest::newRow("parent alone") << QString() << "..";
    QTest::newRow("mixed separators") << "data/..\\..\\"
                                      << "outside/victim.dat";
    QTest::newRow("absolute, slashes") << "@/"
                                       << "victim.dat";
    QTest::newRow("absolute, backslashes") << QString() << "\\@\\victim.dat";
    QTest::newRow("absolute root") << QString() << "/etc/passwd";
    QTest::newRow("drive letter") << "C:\\Windows\\"
                                  << "win.ini";
    QTest::newRow("drive-relative") << QString() << "c:victim.dat";
    QTest::newRow("UNC share") << "\\\\127.0.0.1\\share\\"
                               << "victim.dat";
    QTest::newRow("UNC with slashes") << QString() << "//127.0.0.1/share/victim.dat";
    QTest::newRow("device namespace") << QString() << "\\\\?\\C:\\victim.dat";
}

void HostileTest::unsafePathIsRefused()
{
    QFETCH(QString, directoryName);
    QFETCH(QString, fileName);
    // A copy, because the replace for file names below changes the string in place.
    QString outsideInManifest = outsideDirectory;
    if (directoryName.startsWith('@'))
        directoryName.replace('@', outsideInManifest);
    // The row already begins with a backslash, so mid(1) drops the one of the path: /tmp/x/outside
    // becomes tmp\x\outside, and the name \tmp\x\outside\victim.dat.
    if (fileName.contains('@'))
        fileName.replace('@', outsideInManifest.replace('/', '\\').mid(1));
    const QString relativePath = directoryName + fileName;

    QVERIFY(WriteManifest(manifestPath, [&](QFile &file) {
        file.write("<?xml version=\"1.0\"?>\n<Root>\n");
        // An ordinary entry ahead of the bad one shows that a refusal drops that entry and not the
        // whole manifest.
        file.write("<File" + Attribute("Name", "a.dat") + "/>\n");
        if (!directoryName.isEmpty())
            file.write("<Directory" + Attribute("Name", directoryName) + ">\n");
        file.write("<File" + Attribute("Name", fileName) + Attribute("Key", "0") + "/>\n");
        if (!directoryName.isEmpty())
            file.write("</Directory>\n");
        file.write("</Root>\n");
    }));

    // The game directory as the working directory (an empty PathToUpdate): there every one of
    // these forms leaves it, a leading separator included.
    AccessWatch watch(outsideDirectory);
    // A watch that does not work would report nothing touched, and the last check of this test
    // would pass without meaning anything.
    QVERIFY(watch.Working());
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(gameDirectory));
    const ScanResult result = Scan(manifestPath, QString());
    // Restored before the checks, because a failed check returns from the function at once and
    // would leave later rows in a deleted folder.
    QDir::setCurrent(previous);

    QVERIFY2(!IsSafeRelativePath(relativePath), qPrintable(relativePath));
    QCOMPARE(result.finishedCount, 1);
    // The next comparison would catch this too; checking it first gives the failure a clear
    // message.
    QVERIFY2(!Paths(result.files).contains(relativePath),
             "the updater would fetch a file outside the game directory");
    QCOMPARE(Paths(result.files), QStringList {"a.dat"});
    // The refused path is reported as the manifest spells it, directory and name simply joined,
    // with its separators unchanged.
    QCOMPARE(result.refused, QStringList {relativePath});
    QCOMPARE(watch.Touched(), QStringList());
}

void HostileTest::oddButSafeNamesAreKept_data()
{
    QTest::addColumn<QString>("fileName");
    // Two dots lead upwards only when they are a whole segment of the path; as part of a longer
    // name they are ordinary characters.
    QTest::newRow("dots inside a name") << "a..b";
    QTest::newRow("dots before a name") << "..a";
    QTest::newRow("dots after a name") << "data\\b..";
    // The colon counts as a drive only at the start of the path: "c:victim.dat" is refused, this
    // one is kept.
    QTest::newRow("colon inside a name") << "data\\x:y";
    QTest::newRow("current directory") << ".\\data\\c.dat";
}

void HostileTest::oddButSafeNamesAreKept()
{
    QFETCH(QString, fileName);
    QVERIFY(WriteManifest(manifestPath, [&](QFile &file) {
        file.write("<Root><File" + Attribute("Name", fileName) + "/></Root>");
    }));
    QVERIFY(IsSafeRelativePath(fileName));
    const ScanResult result = Scan(manifestPath, gameDirectory);
    QCOMPARE(result.finishedCount, 1);
    // Compared with the name as written, so the leading ".\" must not be tidied away.
    QCOMPARE(Paths(result.files), QStringList {fileName});
    QVERIFY(result.refused.isEmpty());
}

void HostileTest::hugeNamesAreHandled_data()
{
    QTest::addColumn<QString>("directoryName");
    QTest::addColumn<QString>("fileName");
    QTest::newRow("name of 1 MiB") << QString() << QString(1 << 20, 'n');
    QTest::newRow("directory of 1 MiB") << QString(1 << 20, 'd') + '\\' << "f.dat";
    QTest::newRow("20000 levels") << QString("d\\").repeated(20000) << "f.dat";
    // The longest name that common Linux file systems take, so this row, unlike the 1 MiB ones, is
    // not too long for a lookup on disk.
    QTest::newRow("name of 255 bytes") << "data\\" << QString(255, 'x');
}

void HostileTest::hugeNamesAreHandled()
{
    QFETCH(QString, directoryName);
    QFETCH(QString, fileName);
    QVERIFY(WriteManifest(manifestPath, [&](QFile &file) {
        // In the first row the directory has an empty name, which adds nothing to the paths.
        file.write("<Root><Directory" + Attribute("Name", directoryName) + "><File"
                   + Attribute("Name", fileName) + "/></Directory><File"
                   + Attribute("Name", "a.dat") + "/></Root>");
    }));
    const ScanResult result = Scan(manifestPath, gameDirectory);
    QCOMPARE(result.finishedCount, 1);
    // Nothing by those names exists, so both files must be fetched, the long one with its
    // whole name: a truncated name would fetch and write another file.
    QCOMPARE(result.files.size(), 2);
    QCOMPARE(result.files.at(0).relativePath, directoryName + fileName);
    // End tags do not restore the prefix: the file after the directory keeps its name.
    QCOMPARE(result.files.at(1).relativePath, directoryName + "a.dat");
}

void HostileTest::millionEntriesScanInBoundedMemory_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("entries");
    // One file at a time holds nothing per entry; a tenth of the entries shows that.
    QTest::newRow("one file at a time") << 1 << 100000;
    QTest::newRow("files hashed at once") << FileUpdateRetriever::MaxScanThreads << 1000000;
}

void HostileTest::millionEntriesScanInBoundedMemory()
{
    QFETCH(int, threads);
    QFETCH(int, entries);
    const QByteArray content("up to date");
    {
        QFile same(gameDirectory + QStringLiteral("/data/same.dat"));
        QVERIFY(same.open(QIODevice::WriteOnly));
        same.write(content);
    }
    // The key is taken from the file itself, so the entries match what is on disk and none of them
    // belongs in the result.
    const QByteArray key = FileDigestText(gameDirectory + QStringLiteral("/data/same.dat"));
    // 40 hex digits are a SHA-1. An empty key, from a file that could not be read, would make the
    // test measure something else.
    QCOMPARE(key.size(), 40);
#ifdef ZEY_SANITIZED
    // Under the address sanitizer every file's read buffer costs a mapping and its shadow: the
    // shape is checked there, not the size.
    entries = 20000;
#endif
    QVERIFY(WriteManifest(manifestPath, [&](QFile &file) {
        file.write("<Root><Directory Name=\"data\\\">\n");
        // Size is the length of "up to date", 10 bytes, so it agrees with the file as the key
        // does.
        const QByteArray entry = "<File Name=\"same.dat\" Key=\"" + key + "\" Size=\"10\"/>\n";
        QByteArray block;
        for (int i = 0; i < 1000; ++i)
            block += entry;
        // Whole blocks of 1000 are written, so entries has to be a multiple of 1000 or the
        // remainder is lost; 20000 gives 20 blocks.
        for (int i = 0; i < entries / 1000; ++i)
            file.write(block);
        file.write("</Directory><File Name=\"missing.dat\"/></Root>\n");
    }));
    qInfo("manifest of %lld MiB", QFileInfo(manifestPath).size() >> 20);

    // Started after the manifest is written, so building it does not count.
    PeakMemory memory;
    memory.Start();
    QElapsedTimer clock;
    clock.start();
    const ScanResult result = Scan(manifestPath, gameDirectory, threads);
    qInfo("%d entries scanned in %lld ms, peak memory grew by %lld MiB", entries, clock.elapsed(),
          memory.GrowthMiB());
    QCOMPARE(result.finishedCount, 1);
    QCOMPARE(Paths(result.files), QStringList {"data\\missing.dat"});
    // The manifest is read as a stream: the scan must not hold the document or one record per
    // entry.
    if (memory.Available())
        QVERIFY2(memory.GrowthMiB() < 64, "the scan's memory grows with the manifest");
}

void HostileTest::deepNestingIsWalked()
{
    const int depth = 100000;
    QVERIFY(WriteManifest(manifestPath, [&](QFile &file) {
        file.write("<Root>");
        // Odd levels are directories and even ones an element the scan does not know, so files
        // must be found below unknown elements as well.
        for (int i = 0; i < depth; ++i)
            file.write(i % 2 ? QByteArray("<Directory Name=\"d") + QByteArray::number(i) + "\\\">"
                             : QByteArray("<Unknown>"));
        file.write("<File Name=\"deep.dat\"/>");
        // Counts down so that the parity picks the end tag that fits the start tag of the same
        // level.
        for (int i = depth - 1; i >= 0; --i)
            file.write(i % 2 ? "</Directory>" : "</Unknown>");
        file.write("<File Name=\"after.dat\"/></Root>");
    }));
    PeakMemory memory;
    memory.Start();
    const ScanResult result = Scan(manifestPath, gameDirectory);
    QCOMPARE(result.finishedCount, 1);
    // The innermost directory is d99999\, as 99999 is odd. Its name replaces the prefix and is not
    // appended to it, so 50000 nested directories do not add up to one huge path.
    const QString last = QStringLiteral("d%1\\").arg(depth - 1);
    QCOMPARE(Paths(result.files), QStringList({last + "deep.dat", last + "after.dat"}));
    if (memory.Available())
        QVERIFY2(memory.GrowthMiB() < 64, "nesting makes the scan's memory explode");
}

void HostileTest::entityExpansionStaysBounded_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QStringList>("expected");

    // l0 has 3 characters and each further entity repeats the one before ten times: l1 has 30, l9
    // three thousand million.
    QByteArray laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE Root [\n<!ENTITY l0 \"lol\">\n";
    for (int i = 1; i < 10; ++i) {
        laughs += "<!ENTITY l" + QByteArray::number(i) + " \"";
        for (int j = 0; j < 10; ++j)
            laughs += "&l" + QByteArray::number(i - 1) + ';';
        laughs += "\">\n";
    }
    // The entity is used in an attribute and in text. The attribute comes first and already ends
    // the walk, which is why a.dat is not expected.
    laughs += "]>\n<Root><File Name=\"&l9;\"/><File Name=\"a.dat\"/>&l9;</Root>\n";
    QTest::newRow("billion laughs") << laughs << QStringList();

    QTest::newRow("external entity")
        << QByteArray("<?xml version=\"1.0\"?>\n<!DOCTYPE Root [<!ENTITY x SYSTEM \"file://@\">]>\n"
                      "<Root><File Name=\"&x;\"/></Root>\n")
        << QStringList();
    // Without a DOCTYPE no entity can be declared: an undeclared reference stops the walk.
    QTest::newRow("undeclared reference")
        << QByteArray("<Root><File Name=\"a.dat\"/><File Name=\"&l9;\"/><File Name=\"b\"/></Root>")
        << QStringList {"a.dat"};
}

void HostileTest::entityExpansionStaysBounded()
{
    QFETCH(QByteArray, document);
    QFETCH(QStringList, expected);
    document.replace('@', QFile::encodeName(outsideDirectory + QStringLiteral("/victim.dat")));
    QVERIFY(WriteManifest(manifestPath, [&](QFile &file) { file.write(document); }));

    AccessWatch watch(outsideDirectory);
    PeakMemory memory;
    memory.Start();
    const ScanResult result = Scan(manifestPath, gameDirectory);
    // A document that breaks off still finishes once, and the entries before the break stay in the
    // list: a.dat is kept, b is not reached.
    QCOMPARE(result.finishedCount, 1);
    QCOMPARE(Paths(result.files), expected);

    // Qt's reader itself, read to the end as a lenient consumer would: references are
    // expanded only up to its expansion limit, then the document is an error.
    QXmlStreamReader reader(document);
    qint64 longest = 0;
    // atEnd is also true after an error, so the loop ends where the reader gives up.
    while (!reader.atEnd()) {
        reader.readNext();
        longest = qMax(longest, qint64(reader.text().size()));
        for (const QXmlStreamAttribute &attribute : reader.attributes())
            longest = qMax(longest, qint64(attribute.value().size()));
    }
    qInfo("reader stopped with \"%s\", longest text %lld characters",
          qPrintable(reader.errorString()), longest);
    // The floor of 4096 leaves room for ordinary text, since text() returns the DOCTYPE too.
    QVERIFY2(longest <= qMax(reader.entityExpansionLimit(), 1 << 12),
             "the XML reader expands entities without bound");
    if (memory.Available())
        QVERIFY2(memory.GrowthMiB() < 64, "entity expansion makes memory explode");
    QCOMPARE(watch.Touched(), QStringList());
}

void HostileTest::streamUnpackingToGigabytesFails()
{
    // 4096 MiB are 2^32 bytes, so a 32-bit count of the output would wrap round to 0. The stream
    // is made before the memory is measured and is part of the baseline.
    const QByteArray bomb = ZeroBomb(4096);
    qInfo("a zlib stream of %lld KiB that unpacks to 4 GiB", qint64(bomb.size()) >> 10);
    const QString packed = gameDirectory + QStringLiteral("/updatefile.comp");
    {
        // The block closes the file, so that all bytes are written before it is opened for
        // reading.
        QFile file(packed);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bomb), qint64(bomb.size()));
    }

    PeakMemory memory;
    memory.Start();
    QFile input(packed);
    QFile output(manifestPath);
    QVERIFY(input.open(QIODevice::ReadOnly));
    QVERIFY(output.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QVERIFY2(!DecompressFile(&input, &output), "a 4 GiB manifest was accepted");
    // DecompressFile closes both files on failure too; the caller is not left to do it.
    QVERIFY(!input.isOpen());
    QVERIFY(!output.isOpen());
    // A refused manifest may leave a partial output behind, but never more than the limit.
    QVERIFY(QFileInfo(manifestPath).size() <= ManifestSizeLimit);

    // The sizing pass must not report a length that a caller would then allocate.
    quint8 room[8192];
    // Goes in as the size of the room, which is far too small for 4 GiB.
    qint64 length = sizeof room;
    const int rc = UncompressMeasured(room, &length, reinterpret_cast<const quint8 *>(bomb.data()),
                                      bomb.size());
    // In zlib Z_BUF_ERROR would suggest trying again with more room, so the test insists on the
    // other code.
    QCOMPARE(rc, Z_MEM_ERROR);
    // Wider than the 64 MiB of the scans, yet a small part of the 4096 MiB that holding the output
    // would take.
    if (memory.Available())
        QVERIFY2(memory.GrowthMiB() < 256, "unpacking a bomb holds gigabytes");
}

QTEST_GUILESS_MAIN(HostileTest)
#include "tst_hostile.moc"
