#pragma once

#include <QString>
#include <QStringList>

// The words of the progress texts in the window's language, taken from its catalogue.
struct ProgressWords {
    QString decimalPoint; // "," or "."
    QStringList units; // bytes, kilo, mega, giga, tera: "%1 o" ... "%1 To" or "%1 B" ... "%1 TB"
    QString doneOfTotal; // "%1 — %2 sur %3": caption, bytes done, bytes in all
    QString doneOfTotalLeft; // the same, then the time left as %4
    QString seconds; // "%1 s"
    QString minutes; // "%1 min"
    QString hoursMinutes; // "%1 h %2 min"
};

// The rate must have been measured this long before the time left is told: the first
// seconds of an update (connections, the first small files) say little about the rest.
constexpr qint64 RateSettleMs = 3000;

// A byte count as a player reads it: decimal units, two significant digits below ten units
// ("2,2 Go"), whole units above ("120 Mo").
QString SizeText(qint64 bytes, const ProgressWords &words);

// A time left, rounded as an estimate deserves: 5 s steps below a minute, whole minutes
// below an hour, then hours and minutes.
QString TimeLeftText(qint64 seconds, const ProgressWords &words);

// The caption above the total bar: its own text, then the bytes done of the bytes in all once
// the sizes are known, and the time left once RateSettleMs of rate are known.
QString TotalCaptionText(const QString &caption, qint64 bytesDone, qint64 bytesTotal,
                         qint64 elapsedMs, const ProgressWords &words);
