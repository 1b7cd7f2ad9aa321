// The body of an answer to several ranges at once, read as it arrives in pieces of any size:
// the parts land at their place, and anything but the ranges asked for is refused.
#include "fetch/MultipartRanges.h"

#include <QTest>

// Lets a list of ranges be a column of a data table, whose cells are held by meta type. The macro
// has to stand outside the namespace below and before addColumn and QFETCH name the type.
Q_DECLARE_METATYPE(QList<ByteRange>)

namespace {

// The line end before the delimiter belongs to the delimiter, not to the bytes of the part before.
// The last offset is inclusive: Part(10, "abcd") says 10-13/100. bytes must not be empty, or the
// end would lie before the start.
QByteArray Part(quint64 from, const QByteArray &bytes, const QByteArray &lineEnd = "\r\n")
{
    return lineEnd + "--B" + lineEnd + "Content-Type: application/octet-stream" + lineEnd
        + "Content-Range: bytes " + QByteArray::number(from) + '-'
        + QByteArray::number(from + quint64(bytes.size()) - 1) + "/100" + lineEnd + lineEnd + bytes;
}

const QByteArray Closing = "\r\n--B--\r\n";

} // namespace

// QtTest runs body() and boundary() once per row of the table that the slot with _data fills. A
// column name must match the variable name in QFETCH exactly, since it is looked up as text.
class TestMultipart : public QObject {
    Q_OBJECT

private slots:
    void body_data();
    void body();
    void boundary_data();
    void boundary();
};

void TestMultipart::body_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QList<ByteRange>>("asked");
    QTest::addColumn<bool>("usable"); // false: refused before its end
    QTest::addColumn<bool>("complete");
    QTest::addColumn<QByteArray>("first"); // bytes 10 to 13 afterwards, when complete

    // Offset and length, not first and last: {50, 3} covers bytes 50 to 52.
    const QList<ByteRange> two {{10, 4}, {50, 3}};
    QTest::newRow("two parts") << Part(10, "abcd") + Part(50, "xyz") + Closing << two << true
                               << true << QByteArray("abcd");
    QTest::newRow("parts in another order, epilogue after the end")
        << Part(50, "xyz") + Part(10, "abcd") + Closing + "ignored" << two << true << true
        << QByteArray("abcd");
    QTest::newRow("bare line feeds, a preamble, blanks after the boundary") << "preamble\n"
            + Part(10, "abcd", "\n").replace("--B\n", "--B  \n") + Part(50, "xyz", "\n")
            + "\n--B--\n" << two << true << true << QByteArray("abcd");
    // The four bytes fill the range at 10 exactly, so the end of a part must come from its
    // Content-Range and not from a search for the delimiter.
    QTest::newRow("a boundary inside the bytes is taken as bytes") << Part(10, "--B\n")
            + Part(50, "xyz") + Closing << two << true << true << QByteArray("--B\n");
    // What has arrived is in order, so Take keeps returning true; complete() alone tells that the
    // end is missing.
    QTest::newRow("closing line missing")
        << Part(10, "abcd") + Part(50, "xyz") << two << true << false << QByteArray();
    QTest::newRow("one range missing")
        << Part(10, "abcd") + Closing << two << true << false << QByteArray();
    // Bytes 11 to 14 overlap the range 10 to 13 without being it.
    QTest::newRow("a stretch not asked for")
        << Part(11, "abcd") + Closing << two << false << false << QByteArray();
    QTest::newRow("a part twice") << Part(10, "abcd") + Part(10, "abcd") + Closing << two << false
                                  << false << QByteArray();
    // The header still promises bytes 10 to 13 but only "ab" follows. Counted by length, the next
    // line end would become bytes 12 and 13, and the delimiter would then stand without one.
    QTest::newRow("a part cut short") << Part(10, "abcd").chopped(2) + Part(50, "xyz") + Closing
                                      << two << false << false << QByteArray();
    QTest::newRow("a part without its range")
        << QByteArray("\r\n--B\r\nContent-Type: text/plain\r\n\r\nabcd") + Closing << two << false
        << false << QByteArray();
    // Take must give up within these 5000 bytes instead of collecting a line that never ends.
    QTest::newRow("a header line without end")
        << QByteArray("\r\n--B\r\nX: ") + QByteArray(5000, 'x') << two << false << false
        << QByteArray();
    // Each line here is empty, so a limit on the length of a line would not stop it; the preamble
    // as a whole needs a bound.
    QTest::newRow("no boundary at all")
        << QByteArray(5000, '\n') << two << false << false << QByteArray();
}

void TestMultipart::body()
{
    QFETCH(QByteArray, body);
    QFETCH(QList<ByteRange>, asked);
    QFETCH(bool, usable);
    QFETCH(bool, complete);
    QFETCH(QByteArray, first);

    // Single bytes split the delimiters and headers at every position, seven moves the cuts about,
    // and the last size hands over the body in one call.
    for (const qsizetype piece : {qsizetype(1), qsizetype(7), body.size()}) {
        QByteArray file(100, '.');
        MultipartRanges parts("B", asked, [&](quint64 offset, const char *data, qint64 size) {
            if (offset + quint64(size) > quint64(file.size()))
                return false;
            file.replace(qsizetype(offset), size, QByteArray(data, size));
            return true;
        });
        bool ok = true;
        // Stops at the first refusal. In the row with an epilogue the pieces after the closing
        // line must still be answered with true.
        for (qsizetype at = 0; at < body.size() && ok; at += piece)
            ok = parts.Take(body.constData() + at, qMin(piece, body.size() - at));
        QCOMPARE(ok, usable);
        QCOMPARE(parts.complete(), complete);
        if (complete) {
            QCOMPARE(file.mid(10, 4), first);
            QCOMPARE(file.mid(50, 3), QByteArray("xyz"));
        }
    }
}

void TestMultipart::boundary_data()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("boundary");

    QTest::newRow("plain") << QByteArray("multipart/byteranges; boundary=00000000000000000042")
                           << QByteArray("00000000000000000042");
    // The quotes are dropped, while the blank and the apostrophe inside them are kept.
    QTest::newRow("quoted, other case, another parameter first")
        << QByteArray("Multipart/ByteRanges; charset=x; Boundary=\"a b'c\"") << QByteArray("a b'c");
    // An empty result means that the answer has no usable boundary.
    QTest::newRow("not multipart")
        << QByteArray("application/octet-stream; boundary=x") << QByteArray();
    QTest::newRow("no boundary") << QByteArray("multipart/byteranges") << QByteArray();
    QTest::newRow("a character not allowed")
        << QByteArray("multipart/byteranges; boundary=a\x01") << QByteArray();
    // MIME allows at most 70 characters, so 71 is the first length to refuse.
    QTest::newRow("longer than 70")
        << "multipart/byteranges; boundary=" + QByteArray(71, 'a') << QByteArray();
}

void TestMultipart::boundary()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, boundary);
    QCOMPARE(MultipartRanges::BoundaryOf(contentType), boundary);
}

QTEST_GUILESS_MAIN(TestMultipart)
#include "tst_multipart.moc"
