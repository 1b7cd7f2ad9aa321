/*
 * Reads the updater's log, drops the entries that depend on which server a run tried first, and
 * recognises failed attempts.
 */
#include "UpdaterLog.h"

#include "app/Settings.h"

#include <QFile>

QStringList ReadLogLines(const QString &path)
{
    QFile log(path);
    if (!log.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList WithoutBuiltinManifestFailures(QStringList lines)
{
    const QString &urlLine = Expected::ManifestUrlLine;
    const QStringList builtins = BuiltinServers();
    for (int i = 0; i + 2 < lines.size();) {
        const bool builtin = lines[i].startsWith(urlLine)
            && builtins.contains(lines[i].mid(urlLine.size()).section(QLatin1Char('/'), 0, 2));
        // The failed attempt's three lines go together; `i` stays, as the next line has moved up
        // to it.
        if (builtin && lines[i + 2].startsWith(Expected::ErrorLinePrefix))
            lines.remove(i, 3);
        else
            ++i;
    }
    return lines;
}

bool IsFailedAttemptLine(const QString &line, const QString &path)
{
    if (!line.startsWith(Expected::ErrorLinePrefix))
        return false;
    // The path must end the line or be followed by its cause, so "a.dat" does not match
    // "a.dat.bak".
    const QString named = QStringLiteral(") : ") + path;
    return line.endsWith(named) || line.contains(named + QStringLiteral(" - "));
}
