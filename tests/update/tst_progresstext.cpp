// The caption above the total bar: sizes, rates and time left in both languages.
#include "update/ProgressText.h"

#include <QTest>

namespace {

// The initialiser is positional: decimal sign, five size patterns each a thousand times the one
// before, the caption without and with a time, then the seconds, minutes and hours patterns.
// English keeps the same order.
const ProgressWords French {QStringLiteral(","),
                            {QStringLiteral("%1 o"), QStringLiteral("%1 ko"),
                             QStringLiteral("%1 Mo"), QStringLiteral("%1 Go"),
                             QStringLiteral("%1 To")},
                            QStringLiteral("%1 \u2014 %2 sur %3"),
                            QStringLiteral("%1 \u2014 %2 sur %3, environ %4"),
                            QStringLiteral("%1 s"),
                            QStringLiteral("%1 min"),
                            QStringLiteral("%1 h %2 min")};
// The word "left" belongs to the pattern with a time, so the caption without an estimate ends
// after the total.
const ProgressWords English {QStringLiteral("."),
                             {QStringLiteral("%1 B"), QStringLiteral("%1 kB"),
                              QStringLiteral("%1 MB"), QStringLiteral("%1 GB"),
                              QStringLiteral("%1 TB")},
                             QStringLiteral("%1 \u2014 %2 of %3"),
                             QStringLiteral("%1 \u2014 %2 of %3, about %4 left"),
                             QStringLiteral("%1 s"),
                             QStringLiteral("%1 min"),
                             QStringLiteral("%1 h %2 min")};

// A 64-bit constant, because 2200 * MB is 2,200,000,000 and exceeds a 32-bit int.
constexpr qint64 MB = 1000 * 1000;
// The cast comes before the shift, so multiples such as 5 * GiB are computed in 64 bits.
constexpr qint64 GiB = qint64(1) << 30;

} // namespace

// QTest runs each test slot once per row of the slot with the same name and the suffix _data.
class TestProgressText : public QObject {
    Q_OBJECT

private slots:
    void caption_data();
    void caption();
    void sizes_data();
    void sizes();
    void timeLeft_data();
    void timeLeft();
};

void TestProgressText::caption_data()
{
    // QTest checks the type of each streamed value against its column, hence the qint64 casts
    // around small numbers in the rows.
    QTest::addColumn<bool>("french");
    QTest::addColumn<qint64>("done");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<QString>("text");

    // 120 MB in 12 s: 10 MB/s, 2080 MB to go in 208 s.
    QTest::newRow("fr rate known") << true << 120 * MB << 2200 * MB << qint64(12000)
                                   << "Progression totale \u2014 120 Mo sur 2,2 Go, environ 3 min";
    // 208 s is about 3.5 minutes, just under the half, so it rounds down to 3 min.
    QTest::newRow("en rate known") << false << 120 * MB << 2200 * MB << qint64(12000)
                                   << "Total Progression \u2014 120 MB of 2.2 GB, about 3 min left";
    QTest::newRow("fr nothing elapsed") << true << 120 * MB << 2200 * MB << qint64(0)
                                        << "Progression totale \u2014 120 Mo sur 2,2 Go";
    // One millisecond short of the threshold, the rate does not count yet and the time is left
    // out.
    QTest::newRow("en rate not settled") << false << 120 * MB << 2200 * MB << RateSettleMs - 1
                                         << "Total Progression \u2014 120 MB of 2.2 GB";
    // A minute has passed but the rate is zero, which gives no estimate.
    QTest::newRow("en nothing received yet") << false << qint64(0) << 2200 * MB << qint64(60000)
                                             << "Total Progression \u2014 0 B of 2.2 GB";
    // With nothing left to fetch the time is dropped, although TimeLeftText would turn 0 seconds
    // into "5 s".
    QTest::newRow("en all done") << false << 2200 * MB << 2200 * MB << qint64(60000)
                                 << "Total Progression \u2014 2.2 GB of 2.2 GB";
    // The amount shown is capped at the total: 3000 MB received still reads 2.2 GB.
    QTest::newRow("en more received than announced")
        << false << 3000 * MB << 2200 * MB << qint64(60000)
        << "Total Progression \u2014 2.2 GB of 2.2 GB";
    // Without a positive total the caption stands alone, whatever was received; the next row does
    // the same with -1.
    QTest::newRow("fr unknown sizes")
        << true << 5 * MB << qint64(0) << qint64(60000) << "Progression totale";
    QTest::newRow("en unknown sizes")
        << false << qint64(0) << qint64(-1) << qint64(0) << "Total Progression";
    // 6 GiB of 9 GiB in 100 s: the counts are 64-bit all the way.
    QTest::newRow("en beyond 4 GiB")
        << false << 6 * GiB << 9 * GiB << qint64(100000)
        << "Total Progression \u2014 6.4 GB of 9.7 GB, about 50 s left";
    // 10 MB in 100 s is 0.1 MB/s; the remaining 2190 MB take 21900 s, or 365 minutes. The minutes
    // after the hour are padded to two digits.
    QTest::newRow("fr slow link, hours")
        << true << 10 * MB << 2200 * MB << qint64(100000)
        << "Progression totale \u2014 10 Mo sur 2,2 Go, environ 6 h 05 min";
}

void TestProgressText::caption()
{
    QFETCH(bool, french);
    QFETCH(qint64, done);
    QFETCH(qint64, total);
    QFETCH(qint64, elapsedMs);
    QFETCH(QString, text);

    const QString caption
        = french ? QStringLiteral("Progression totale") : QStringLiteral("Total Progression");
    QCOMPARE(TotalCaptionText(caption, done, total, elapsedMs, french ? French : English), text);
}

void TestProgressText::sizes_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("french");
    QTest::addColumn<QString>("english");

    QTest::newRow("0") << qint64(0) << "0 o"
                       << "0 B";
    QTest::newRow("999") << qint64(999) << "999 o"
                         << "999 B";
    QTest::newRow("1000") << qint64(1000) << "1,0 ko"
                          << "1.0 kB";
    // Below ten, one decimal is kept: 9.949 gives 9.9, while 9.95 in the next row rounds to ten
    // and loses its decimal.
    QTest::newRow("9949") << qint64(9949) << "9,9 ko"
                          << "9.9 kB";
    QTest::newRow("9950 rounds to ten") << qint64(9950) << "10 ko"
                                        << "10 kB";
    QTest::newRow("120 MB") << 120 * MB << "120 Mo"
                            << "120 MB";
    // 999.6 would round to 1000 MB, so the text moves on to the next unit.
    QTest::newRow("999.6 MB rounds up a unit") << qint64(999600000) << "1,0 Go"
                                               << "1.0 GB";
    // 2 GiB is one more than a signed 32-bit number holds, and 5 GiB is past the unsigned range
    // too.
    QTest::newRow("2 GiB") << 2 * GiB << "2,1 Go"
                           << "2.1 GB";
    QTest::newRow("5 GiB") << 5 * GiB << "5,4 Go"
                           << "5.4 GB";
    // 5 * 10^15 bytes. There is no unit above the fifth, so the number itself grows.
    QTest::newRow("beyond the last unit") << qint64(5000) * 1000 * MB * 1000 << "5000 To"
                                          << "5000 TB";
}

void TestProgressText::sizes()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, french);
    QFETCH(QString, english);
    QCOMPARE(SizeText(bytes, French), french);
    QCOMPARE(SizeText(bytes, English), english);
}

void TestProgressText::timeLeft_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");

    // The shortest time ever shown is 5 s, even for zero.
    QTest::newRow("0") << qint64(0) << "5 s";
    QTest::newRow("1") << qint64(1) << "5 s";
    // Seconds go up to the next multiple of five: 41 becomes 45, not the nearer 40.
    QTest::newRow("41") << qint64(41) << "45 s";
    QTest::newRow("55") << qint64(55) << "55 s";
    // Rounded up, 56 would be 60 s, which is shown as a minute.
    QTest::newRow("56") << qint64(56) << "1 min";
    QTest::newRow("89") << qint64(89) << "1 min";
    // Minutes round to the nearest, with the half going up: 89 s is 1 min, 90 s is 2 min.
    QTest::newRow("90") << qint64(90) << "2 min";
    QTest::newRow("59 min 29 s") << qint64(3569) << "59 min";
    // 59.5 minutes round to 60, which must carry into the hour rather than read "60 min".
    QTest::newRow("59 min 30 s") << qint64(3570) << "1 h 00 min";
    QTest::newRow("a day") << qint64(86400) << "24 h 00 min";
}

void TestProgressText::timeLeft()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, text);
    // One language is enough here, as the time patterns are the same in both tables.
    QCOMPARE(TimeLeftText(seconds, English), text);
}

QTEST_APPLESS_MAIN(TestProgressText)
#include "tst_progresstext.moc"
