#include "FileExists.h"

#include <QFile>

bool FileExists(const QByteArray &path)
{
    return FileExists(QFile::decodeName(path));
}

bool FileExists(const QString &path)
{
    // QFile shares reading and writing with others and refuses directories.
    QFile file(path);
    return file.open(QIODevice::ReadOnly);
}
