/*
 * Turns backslashes into slashes, except on Windows, where paths pass unchanged.
 */
#include "LocalPath.h"

#include <QDir>

QString LocalPath(const QString &path)
{
#ifdef Q_OS_WIN
    return path;
#else
    QString local = path;
    local.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return local;
#endif
}
