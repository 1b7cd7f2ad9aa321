#pragma once

#include <QString>

// A server's base URL followed by a path below it. Final slashes of a base before a path that
// starts with one give a single slash: many servers (CDNs, object stores) do not take
// "//update/..." for "/update/...". Otherwise the two are joined as they are.
inline QString JoinServerPath(QString base, const QString &path)
{
    if (path.startsWith(QLatin1Char('/'))) {
        while (base.endsWith(QLatin1Char('/')) && !base.endsWith(QLatin1String("://")))
            base.chop(1);
    }
    return base + path;
}

// The files path below a server and a game file's path, with exactly one slash between them.
inline QString JoinFilesPath(QString filesPath, const QString &path)
{
    while (filesPath.endsWith(QLatin1Char('/')))
        filesPath.chop(1);
    qsizetype start = 0;
    while (start < path.size() && path.at(start) == QLatin1Char('/'))
        ++start;
    return filesPath + QLatin1Char('/') + path.mid(start);
}
