#pragma once

#include <QByteArray>
#include <QString>

// True when a regular file stands at the path (a link to one counts) and can be opened for
// reading; it is closed again at once. A folder, a pipe or a device is no file, and a pipe is
// never waited on. The 8-bit form takes the platform's file-name encoding (QFile::encodeName).
bool FileExists(const QByteArray &path);
bool FileExists(const QString &path);
