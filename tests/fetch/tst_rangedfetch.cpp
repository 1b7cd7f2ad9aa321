// A file in ranges from two loopback servers, with more stretches than ranges at once: every
// stretch not yet held is asked for once, the file ends with the published bytes and its
// digest is that of the file, whatever the stretches an earlier attempt left.
#include "../support/EventLoopWait.h"
#include "../support/LoopbackServer.h"
#include "../support/TestMirror.h"
#include "fetch/RangedFetch.h"
#include "network/Transport.h"

#include <QCryptographicHash>
#include <QJsonObject>
#include <QTest>

#include <vector>

namespace {

// Stored once in the mirror and reached under two bases, /s1 and /s2, which stand for the two
// servers.
const QString FilePath = QStringLiteral("/update/files/big.pak");

} // namespace

// The first two tests run a fetch against the loopback server, which needs a turning event loop
// until finished is emitted. The tests of Split need neither network nor file.
class TestRangedFetch : public QObject {
    Q_OBJECT

private slots:
    void everyStretchOnce_data();
    void everyStretchOnce();
    void refusedWriteEndsTheFetch();
    void splitCoversTheFileInOrder_data();
    void splitCoversTheFileInOrder();
};

void TestRangedFetch::everyStretchOnce_data()
{
    QTest::addColumn<int>("stretches");
    QTest::addColumn<int>("atOnce");
    // A number k marks stretch k as whole and -k as half. Stretch 0 can only be marked whole,
    // because -0 is 0.
    QTest::addColumn<QList<int>>("held"); // stretches an earlier attempt completed, or half

    QTest::newRow("seven stretches, three at once") << 7 << 3 << QList<int>();
    QTest::newRow("one at once") << 4 << 1 << QList<int>();
    QTest::newRow("fewer stretches than ranges") << 2 << 4 << QList<int>();
    // -k: stretch k half received.
    QTest::newRow("resumed: some whole, some half") << 6 << 4 << QList<int> {0, -2, 3, -5};
}

void TestRangedFetch::everyStretchOnce()
{
    QFETCH(int, stretches);
    QFETCH(int, atOnce);
    QFETCH(QList<int>, held);

    LoopbackServer server;
    QVERIFY(server.start());
    // The size does not divide by 7, so the cuts fall unevenly: with seven stretches the first has
    // 449390 bytes and the second 449391.
    const QByteArray published = NoiseBytes(3 * 1024 * 1024 + 8, 21);
    WriteFileBytes(server.mirror(FilePath), published);
    server.setRules({{QStringLiteral("/s1") + FilePath, QJsonObject {{"action", "ranges"}}},
                     {QStringLiteral("/s2") + FilePath, QJsonObject {{"action", "ranges"}}}});

    QTemporaryDir folder;
    QFile file(folder.filePath(QStringLiteral("big.ranges")));
    // Reading is needed besides writing: held bytes are not received again, so the digest of the
    // whole file can take them only from here.
    QVERIFY(file.open(QIODevice::ReadWrite | QIODevice::Unbuffered));
    QVERIFY(file.resize(published.size()));
    std::vector<RangedFetch::Stretch> cut;
    qint64 heldBytes = 0;
    int requested = 0;
    for (int k = 0; k < stretches; ++k) {
        // The end of stretch k and the start of k + 1 are the same rounded quotient, so rounding
        // leaves no gap or overlap, and the last end is exactly the file size.
        RangedFetch::Stretch stretch {published.size() * k / stretches,
                                      published.size() * (k + 1) / stretches, 0};
        if (held.contains(k) || held.contains(-k))
            stretch.done
                = held.contains(k) ? stretch.end - stretch.from : (stretch.end - stretch.from) / 2;
        // done counts from the start of the stretch, so the held bytes go there, and the rest
        // keeps what resize left.
        QVERIFY(file.seek(stretch.from));
        QVERIFY(file.write(published.constData() + stretch.from, stretch.done) == stretch.done);
        heldBytes += stretch.done;
        // A half stretch still costs one request, a whole one none. In the resumed row 0 and 3 are
        // whole, so four of the six are requested.
        requested += stretch.complete() ? 0 : 1;
        cut.push_back(stretch);
    }

    // Declared before the fetch, and so destroyed after it, as is the file.
    Transport transport;
    const QStringList urls {server.base(1) + FilePath, server.base(2) + FilePath};
    TransferRequest model;
    model.stallTimeoutMs = 5000;
    RangedFetch fetch(transport, urls, published.size(), cut, atOnce, model, file);
    bool ended = false;
    // Connected before start, so that an early end cannot be missed.
    connect(&fetch, &RangedFetch::finished, this, [&] { ended = true; });
    fetch.start();
    QVERIFY(WaitInEventLoop([&] { return ended; }, 30000));

    QCOMPARE(fetch.outcome(), RangedFetch::Outcome::Complete);
    QCOMPARE(fetch.Key(),
             QCryptographicHash::hash(published, QCryptographicHash::Sha1).toHex().toUpper());
    // Bytes held from the earlier attempt do not count as received.
    QCOMPARE(fetch.receivedBytes(), published.size() - heldBytes);
    for (const RangedFetch::Stretch &stretch : fetch.stretches())
        QVERIFY(stretch.complete());
    QVERIFY(file.seek(0));
    QVERIFY(file.readAll() == published);
    const QStringList asked = server.requestsEndingWith(FilePath);
    // The path ends the URLs of both servers, so this counts their requests together: a stretch
    // asked for twice, or of both, would make the sum too high.
    QVERIFY2(asked.size() == requested, qPrintable(asked.join(' ')));
}

// The disk refusing the bytes is no fault of the server: no other server is asked.
void TestRangedFetch::refusedWriteEndsTheFetch()
{
    LoopbackServer server;
    QVERIFY(server.start());
    const QByteArray published = NoiseBytes(3 * 1024 * 1024 + 8, 22);
    WriteFileBytes(server.mirror(FilePath), published);
    server.setRules({{QStringLiteral("/s1") + FilePath, QJsonObject {{"action", "ranges"}}},
                     {QStringLiteral("/s2") + FilePath, QJsonObject {{"action", "ranges"}}}});
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("big.ranges"));
    // The file needs its full size beforehand, since opening it read-only neither creates nor
    // extends it.
    WriteFileBytes(path, QByteArray(published.size(), 0));
    QFile file(path);
    // Read-only makes the writes fail without the need for a full disk.
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Unbuffered));

    Transport transport;
    TransferRequest model;
    model.stallTimeoutMs = 5000;
    RangedFetch fetch(transport, {server.base(1) + FilePath, server.base(2) + FilePath},
                      published.size(), RangedFetch::Split(published.size(), 2), 2, model, file);
    bool ended = false;
    connect(&fetch, &RangedFetch::finished, this, [&] { ended = true; });
    fetch.start();
    QVERIFY(WaitInEventLoop([&] { return ended; }, 30000));
    QCOMPARE(fetch.outcome(), RangedFetch::Outcome::WriteFailed);
    QVERIFY(!fetch.writeError().isEmpty());
    // No stretch asked for again elsewhere; the second may have started meanwhile.
    QVERIFY(server.requestsEndingWith(FilePath).size() <= 2);
}

void TestRangedFetch::splitCoversTheFileInOrder_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("ranges");
    QTest::addColumn<int>("count");

    // The cells must be qint64 like the column, hence the casts. The counts agree with one stretch
    // per full 16 MiB, so that 100 MiB and a byte give 6 and not 7, while 1 GiB stops at 16
    // instead of 64.
    QTest::newRow("64 MiB, one stretch per range") << (qint64(64) << 20) << 4 << 4;
    QTest::newRow("1 GiB, the most stretches") << (qint64(1) << 30) << 4 << 16;
    QTest::newRow("100 MiB and a byte") << (qint64(100) << 20) + 1 << 4 << 6;
    QTest::newRow("two ranges") << (qint64(40) << 20) << 2 << 2;
}

void TestRangedFetch::splitCoversTheFileInOrder()
{
    QFETCH(qint64, size);
    QFETCH(int, ranges);
    QFETCH(int, count);

    const std::vector<RangedFetch::Stretch> cut = RangedFetch::Split(size, ranges);
    QCOMPARE(int(cut.size()), count);
    // The end of the stretch before. Together with the last check, that at equals size, it shows
    // that the stretches cover the file without gap or overlap.
    qint64 at = 0;
    for (const RangedFetch::Stretch &stretch : cut) {
        QCOMPARE(stretch.from, at);
        // An empty stretch would pass the check of the starts, yet leave nothing to ask for.
        QVERIFY(stretch.end > stretch.from);
        QCOMPARE(stretch.done, qint64(0));
        at = stretch.end;
    }
    QCOMPARE(at, size);
}

QTEST_GUILESS_MAIN(TestRangedFetch)
#include "tst_rangedfetch.moc"
