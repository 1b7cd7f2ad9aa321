#include "AcceptedVersion.h"

#include "app/LocalPath.h"

#include <QFile>
#include <QSaveFile>

QString AcceptedVersionPath(const QString &pathToUpdate)
{
    return LocalPath(pathToUpdate + QStringLiteral("updatefile.version"));
}

quint64 ReadAcceptedVersion(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // Lenient: the leading digits of the first line, surrounding blanks ignored.
    const QByteArray line = file.readLine(64).trimmed();
    qsizetype digits = 0;
    while (digits < line.size() && line.at(digits) >= '0' && line.at(digits) <= '9')
        ++digits;
    bool ok = false;
    const quint64 version = line.left(digits).toULongLong(&ok);
    return ok ? version : 0;
}

bool WriteAcceptedVersion(const QString &path, quint64 version)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QByteArray::number(version) + '\n');
    return file.commit();
}
