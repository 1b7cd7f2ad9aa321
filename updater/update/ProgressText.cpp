/*
 * Turns byte counts and durations into short display texts, with wording and decimal mark supplied
 * by ProgressWords. The caption function clamps its counts, formats both through SizeText, then
 * adds an average-rate estimate through TimeLeftText. Nothing is kept between calls.
 */
#include "ProgressText.h"

#include <QtGlobal>

#include <cmath>

namespace {

QString Unit(const ProgressWords &words, int power)
{
    // A missing unit falls back to the bare number, so arg() still finds its marker.
    return words.units.value(power, QStringLiteral("%1"));
}

} // namespace

QString SizeText(qint64 bytes, const ProgressWords &words)
{
    if (bytes < 1000)
        return Unit(words, 0).arg(qMax<qint64>(bytes, 0));
    const int last = qMax(1, int(words.units.size()) - 1);
    int power = 0;
    double value = double(bytes);
    // The limit is 999.5 because whole numbers are rounded: 999,600 bytes become 1.0 of the next
    // unit, not 1000.
    while (value >= 999.5 && power < last) {
        value /= 1000.0;
        ++power;
    }
    // One decimal below ten, unless it rounds up to ten ("9,96 Go" reads "10 Go").
    const qint64 tenths = qRound64(value * 10.0);
    if (tenths < 100) {
        const QString number
            = QString::number(tenths / 10) + words.decimalPoint + QString::number(tenths % 10);
        return Unit(words, power).arg(number);
    }
    return Unit(words, power).arg(qRound64(value));
}

QString TimeLeftText(qint64 seconds, const ProgressWords &words)
{
    seconds = qMax<qint64>(seconds, 0);
    // Rounds up to a multiple of five: 51 gives 55, and 0 gives 5.
    if (seconds <= 55)
        return words.seconds.arg(qMax<qint64>(5, (seconds + 4) / 5 * 5));
    // Rounds to the nearest minute: 89 s gives 1, 90 s gives 2.
    const qint64 minutes = qMax<qint64>(1, (seconds + 30) / 60);
    if (minutes < 60)
        return words.minutes.arg(minutes);
    return words.hoursMinutes.arg(minutes / 60).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString TotalCaptionText(const QString &caption, qint64 bytesDone, qint64 bytesTotal,
                         qint64 elapsedMs, const ProgressWords &words)
{
    if (bytesTotal <= 0) // the manifest gave no sizes: nothing to count against
        return caption;
    const qint64 done = qBound<qint64>(0, bytesDone, bytesTotal);
    const QString doneText = SizeText(done, words);
    const QString totalText = SizeText(bytesTotal, words);
    // A zero count would make the rate below zero and the division meaningless.
    if (elapsedMs < RateSettleMs || done == 0 || done == bytesTotal)
        return words.doneOfTotal.arg(caption, doneText, totalText);
    const double rate = double(done) / double(elapsedMs); // bytes per millisecond
    // 50 MB of 200 MB in 10,000 ms is 5000 bytes/ms, leaving 30 s.
    const auto secondsLeft = qint64(std::ceil(double(bytesTotal - done) / rate / 1000.0));
    return words.doneOfTotalLeft.arg(caption, doneText, totalText,
                                     TimeLeftText(secondsLeft, words));
}
