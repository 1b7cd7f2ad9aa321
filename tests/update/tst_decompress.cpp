/*
 * Checks the unpacking of a zlib-packed manifest at every level the updater offers here: the
 * measuring pass, the growing buffer, opened QFiles, C streams and byte arrays. unpack_data()
 * builds good and spoiled packages with the helpers above it, and unpack() sends each one through
 * these entry points, which must agree on the outcome. Output targets hold old content beforehand,
 * so a failure has to show as an empty result and not as something left over.
 */
#include "update/ByteBuffer.h"
#include "update/DecompressFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <zlib.h>

#include <cstdio>

namespace {

// Text of exactly `size` bytes that looks like a manifest. The cut may fall inside an element,
// which is harmless here since nothing parses it. The product gives the keys varied digits, so
// that the text does not pack down to almost nothing; the 64-bit factor keeps it from wrapping.
QByteArray Manifest(int size)
{
    QByteArray text;
    text.reserve(size);
    for (int i = 0; text.size() < size; ++i)
        text += "<File Name=\"file" + QByteArray::number(i) + ".dat\" Key=\""
            + QByteArray::number(quint64(i) * 2654435761u, 16) + "\"/>\n";
    text.truncate(size);
    return text;
}

// windowBits 15 is the zlib format, 31 gzip, -15 raw deflate.
QByteArray Pack(const QByteArray &data, int windowBits = 15, const QByteArray &dictionary = {})
{
    z_stream stream {};
    if (deflateInit2(&stream, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    if (!dictionary.isEmpty())
        deflateSetDictionary(&stream, reinterpret_cast<const Bytef *>(dictionary.constData()),
                             uInt(dictionary.size()));
    // The bound covers the worst case for this stream, so a single deflate() with Z_FINISH can
    // reach Z_STREAM_END. It is asked after the dictionary is set, because the zlib header then
    // carries four more bytes to identify it.
    QByteArray packed(int(deflateBound(&stream, uLong(data.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(packed.data());
    stream.avail_out = uInt(packed.size());
    const int rc = deflate(&stream, Z_FINISH);
    packed.truncate(int(stream.total_out));
    deflateEnd(&stream);
    return rc == Z_STREAM_END ? packed : QByteArray();
}

QByteArray WrongCheck(QByteArray packed)
{
    // A zlib stream ends with its Adler-32, so flipping a bit of the last byte leaves the packed
    // data intact: only the check can fail.
    packed[packed.size() - 1] = char(packed.at(packed.size() - 1) ^ 0x01);
    return packed;
}

bool WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray ReadFile(const QString &path)
{
    QFile file(path);
    // A marker instead of an empty array, so that a missing output is not taken for the empty one
    // expected after a failure.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("unreadable");
}

} // namespace

class TestDecompress : public QObject {
    Q_OBJECT

private slots:
    void unpack_data();
    void unpack();
    void unopenedFilesFail();

private:
    // Shared by the rows of unpack(), which write the same two file names again each time.
    QTemporaryDir dir;
};

void TestDecompress::unpack_data()
{
    QTest::addColumn<QByteArray>("package"); // content of updatefile.comp
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QByteArray>("manifest"); // expected updatefile.xml: empty on failure
    QTest::addColumn<int>("calls"); // passes of UncompressMeasured when it succeeds

    const QByteArray small = Manifest(300);
    // As large as the probe buffer in unpack(), so it just fits in one pass; the row with 8193
    // bytes is the first that does not.
    const QByteArray exact = Manifest(8192);
    const QByteArray large = Manifest(100000);

    QTest::newRow("small manifest, one call") << Pack(small) << true << small << 1;
    QTest::newRow("8192 bytes, one call") << Pack(exact) << true << exact << 1;
    QTest::newRow("8193 bytes, two calls") << Pack(Manifest(8193)) << true << Manifest(8193) << 2;
    QTest::newRow("100000 bytes, two calls") << Pack(large) << true << large << 2;
    // Packed to far less than a quarter: the result outgrows its first guess.
    QTest::newRow("unpacks to 1000 times its size")
        << Pack(QByteArray(1 << 20, 'x')) << true << QByteArray(1 << 20, 'x') << 2;
    // Its output is empty like that of a failure, so only the returned value tells the two apart.
    QTest::newRow("empty manifest") << Pack(QByteArray()) << true << QByteArray() << 1;
    QTest::newRow("trailing bytes ignored")
        << Pack(large) + "trailing garbage" << true << large << 2;

    QTest::newRow("zero-byte package") << QByteArray() << false << QByteArray() << 0;
    // This row and the next hold intact data in another wrapping: only the zlib format is
    // accepted.
    QTest::newRow("gzip") << Pack(small, 31) << false << QByteArray() << 0;
    QTest::newRow("raw deflate") << Pack(small, -15) << false << QByteArray() << 0;
    QTest::newRow("plain text") << small << false << QByteArray() << 0;
    QTest::newRow("wrong Adler-32") << WrongCheck(Pack(small)) << false << QByteArray() << 0;
    QTest::newRow("wrong Adler-32 after the sizing pass")
        << WrongCheck(Pack(large)) << false << QByteArray() << 0;
    QTest::newRow("cut off") << Pack(large).left(2000) << false << QByteArray() << 0;
    // The check value takes four bytes, so cutting two leaves all the packed data and half of the
    // check. Data that unpacks completely must still be refused.
    QTest::newRow("cut off before the check value")
        << Pack(small).chopped(2) << false << QByteArray() << 0;
    // The header asks for a dictionary that the unpacker is not given, so the stream cannot be
    // read although it is whole.
    QTest::newRow("preset dictionary")
        << Pack(small, 15, QByteArray("<File Name=")) << false << QByteArray() << 0;
    // Beyond the bound: fails instead of allocating, and long before 32-bit lengths overflow.
    QTest::newRow("over-large stream")
        << Pack(QByteArray(int(ManifestSizeLimit) + 1, '\0')) << false << QByteArray() << 0;
}

void TestDecompress::unpack()
{
    QFETCH(QByteArray, package);
    QFETCH(bool, succeeds);
    QFETCH(QByteArray, manifest);
    QFETCH(int, calls);

    // The functions below the file level: how many passes, and buffers of the exact size.
    if (succeeds) {
        ByteBuffer in;
        QVERIFY(in.Grow(qint32(package.size())));
        memcpy(in.data, package.constData(), size_t(package.size()));
        in.length = qint32(package.size());

        ByteBuffer probe;
        QVERIFY(probe.Grow(8192));
        // Goes in as the room in the buffer and comes back as the full unpacked size, even when
        // that did not fit: for 8193 bytes the call returns Z_BUF_ERROR and sets 8193.
        qint64 measured = 8192;
        const int first = UncompressMeasured(probe.data, &measured, in.data, in.length);
        QCOMPARE(first, calls == 1 ? Z_OK : Z_BUF_ERROR);
        QCOMPARE(measured, qint64(manifest.size()));

        ByteBuffer out;
        QCOMPARE(InflateToBuffer(out, in), Z_OK);
        QCOMPARE(out.length, qint32(manifest.size()));
        // One pass keeps the first buffer, so 300 bytes leave a capacity of 8192. With two passes
        // the buffer grows to the measured size exactly, 100000 for 100000 bytes.
        QCOMPARE(out.capacity, calls == 1 ? 8192 : qint32(manifest.size()));
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(out.data), out.length), manifest);
    }

    // The files, through both kinds of opened file.
    const QString comp = dir.filePath(QStringLiteral("updatefile.comp"));
    const QString xml = dir.filePath(QStringLiteral("updatefile.xml"));
    QVERIFY(WriteFile(comp, package));
    QVERIFY(WriteFile(xml, "previous content"));
    QFile input(comp);
    QFile output(xml);
    QVERIFY(input.open(QIODevice::ReadOnly));
    // Truncate already drops the previous content, so after a failure the file must be empty, as
    // the `manifest` column says.
    QVERIFY(output.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(DecompressFile(&input, &output), succeeds);
    QVERIFY2(!input.isOpen() && !output.isOpen(), "both files must be closed by the call");
    // A failure writes nothing: no byte of a broken stream, nor of the buffer around it.
    QCOMPARE(ReadFile(xml), manifest);

    QVERIFY(WriteFile(xml, "previous content"));
    // The test never closes or flushes these streams itself: a small manifest reads back below
    // only if the call has done so.
    FILE *in = std::fopen(QFile::encodeName(comp).constData(), "rb");
    FILE *out = std::fopen(QFile::encodeName(xml).constData(), "wb");
    QVERIFY(in && out);
    QCOMPARE(DecompressFile(in, out), succeeds);
    QCOMPARE(ReadFile(xml), manifest);

    // Here nothing is truncated beforehand: the call itself must clear the old bytes when it
    // fails.
    QByteArray unpacked = "previous content";
    QCOMPARE(DecompressBytes(package, &unpacked), succeeds);
    QCOMPARE(unpacked, manifest);
}

void TestDecompress::unopenedFilesFail()
{
    const QString comp = dir.filePath(QStringLiteral("updatefile.comp"));
    // A valid package, so that a refusal below can only come from the files.
    QVERIFY(WriteFile(comp, Pack("<Root/>")));
    QFile input(comp);
    QFile output(dir.filePath(QStringLiteral("updatefile.xml")));
    QVERIFY(input.open(QIODevice::ReadOnly));
    QVERIFY(!DecompressFile(&input, &output)); // output never opened
    // The input is closed even though the output was unusable.
    QVERIFY(!input.isOpen());
    // The casts choose the overload; a bare nullptr would fit both the QFile and the FILE version.
    QVERIFY(!DecompressFile(static_cast<QFile *>(nullptr), &output));
    QVERIFY(!DecompressFile(static_cast<FILE *>(nullptr), static_cast<FILE *>(nullptr)));
}

// Runs without a GUI application, so no display is needed. The moc file is included because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestDecompress)
#include "tst_decompress.moc"
