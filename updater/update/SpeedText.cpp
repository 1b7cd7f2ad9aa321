#include "SpeedText.h"

QString SpeedText(qint64 bytes, qint64 elapsedMs, bool inBytes)
{
    if (elapsedMs <= 0)
        return QString();
    double rate = bytes * 1000.0 / elapsedMs;
    if (!inBytes)
        rate *= 8.0;
    if (rate >= 1048576.0)
        return QString::number(rate * 9.5367431640625e-07, 'f', 2)
            + (inBytes ? QLatin1String(" MB/s") : QLatin1String(" Mbps"));
    if (rate >= 1024.0)
        return QString::number(rate * 0.0009765625, 'f', 0)
            + (inBytes ? QLatin1String(" kB/s") : QLatin1String(" kBps"));
    // Below the kilo band the plain unit is named, so 512 bytes a second reads "512 B/s".
    return QString::number(rate, 'f', 0)
        + (inBytes ? QLatin1String(" B/s") : QLatin1String(" bps"));
}
