#include "PlainFile.h"

#include "FileHandle.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

PlainFileRead ReadPlainFile(const QString &path, qint64 maxSize, QByteArray *bytes,
                            QString *errorString)
{
    const FileHandle file(::open(QFile::encodeName(path).constData(),
                                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.isOpen()) {
        if (errno == ENOENT)
            return PlainFileRead::Missing;
        *errorString = errno == ELOOP ? QStringLiteral("is a symbolic link") : ErrnoText();
        return PlainFileRead::Unusable;
    }
    struct stat status { };
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        *errorString = QStringLiteral("is not a regular file");
        return PlainFileRead::Unusable;
    }
    if (status.st_size > maxSize) {
        *errorString = QStringLiteral("is larger than %1 bytes").arg(maxSize);
        return PlainFileRead::Unusable;
    }
    QFile reader;
    if (!reader.open(file.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        *errorString = reader.errorString();
        return PlainFileRead::Unusable;
    }
    *bytes = reader.read(maxSize + 1);
    if (reader.error() != QFileDevice::NoError || bytes->size() > maxSize) {
        *errorString = reader.error() != QFileDevice::NoError
            ? reader.errorString()
            : QStringLiteral("is larger than %1 bytes").arg(maxSize);
        return PlainFileRead::Unusable;
    }
    return PlainFileRead::Read;
}

bool ReplaceFile(const QString &path, const QByteArray &bytes, QString *errorString)
{
    // Unlike QSaveFile, which writes through a link to its target.
    const QFileInfo where(path);
    QTemporaryFile file(where.path() + QStringLiteral("/.") + where.fileName()
                        + QStringLiteral(".XXXXXX"));
    if (!file.open() || file.write(bytes) != bytes.size() || !file.flush()
        || !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                | QFile::ReadOther)) {
        *errorString = QStringLiteral("%1: cannot be written: %2").arg(path, file.errorString());
        return false;
    }
    if (std::rename(QFile::encodeName(file.fileName()).constData(),
                    QFile::encodeName(path).constData())
        != 0) {
        *errorString = QStringLiteral("%1: cannot be written: %2").arg(path, ErrnoText());
        return false;
    }
    file.setAutoRemove(false);
    return true;
}
