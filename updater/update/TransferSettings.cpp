#include "TransferSettings.h"

#include "app/Settings.h"

#include <QtGlobal>

namespace {

// Seconds as written in config.ini (fractions allowed), or the default when the value is no
// positive number; at most a day.
int SecondsSettingMs(const char *key, int defaultSeconds)
{
    bool ok = false;
    const double seconds = ReadSetting(QString::fromLatin1(key), defaultSeconds).toDouble(&ok);
    if (!ok || seconds <= 0)
        return defaultSeconds * 1000;
    return qMax(1, qRound(qMin(seconds, 86400.0) * 1000));
}

} // namespace

int TransferTimeoutMs()
{
    return SecondsSettingMs("TransferTimeout", 30);
}

int ConnectTimeoutMs()
{
    return SecondsSettingMs("ConnectTimeout", 10);
}

int ParallelTransfers()
{
    bool ok = false;
    const int count = ReadSetting(QStringLiteral("ParallelTransfers"), 1).toInt(&ok);
    return ok ? qBound(1, count, MaxParallelTransfers) : 1;
}

bool BigFileUpdates()
{
    return ReadBoolSetting(QStringLiteral("BigFileUpdates"), false);
}
