#pragma once

#include <QString>

// A server's base URL followed by a path below it. A base that ends with a slash before a
// path that starts with one gives a single slash: many servers (CDNs, object stores) do not
// take "//update/..." for "/update/...". Otherwise the two are joined as they are.
inline QString JoinServerPath(const QString &base, const QString &path)
{
    if (base.endsWith(QLatin1Char('/')) && path.startsWith(QLatin1Char('/')))
        return base.chopped(1) + path;
    return base + path;
}
