#include "FileExists.h"

#include <QFile>
#include <QFileInfo>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

bool FileExists(const QByteArray &path)
{
    return FileExists(QFile::decodeName(path));
}

bool FileExists(const QString &path)
{
#ifdef Q_OS_WIN
    // QFile shares reading and writing with others and refuses directories.
    QFile file(path);
    return QFileInfo(path).isFile() && file.open(QIODevice::ReadOnly);
#else
    // O_NONBLOCK: opening a pipe for reading would wait for a writer.
    const int descriptor
        = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    struct stat status { };
    const bool regular = ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
    ::close(descriptor);
    return regular;
#endif
}
