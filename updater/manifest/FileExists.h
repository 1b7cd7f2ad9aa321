#pragma once

#include <QByteArray>
#include <QString>

// True when the file can be opened for reading (others may read and write it meanwhile); it is
// closed again at once. A directory is not a file. The 8-bit form takes the platform's
// file-name encoding (QFile::encodeName).
bool FileExists(const QByteArray &path);
bool FileExists(const QString &path);
