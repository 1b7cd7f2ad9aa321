#pragma once

#include <QString>

// Paths in the settings and the manifest use backslashes. Where the backslash is no path
// separator, they become slashes before the path reaches the file system.
QString LocalPath(const QString &path);
