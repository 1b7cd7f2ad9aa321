#include "ObsoleteFile.h"

#include "SafePath.h"
#include "app/OwnNames.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The path's components, or none when one of them is empty or a dot folder.
QStringList Components(const QString &relativePath)
{
    static const QRegularExpression separators(QStringLiteral("[\\\\/]"));
    const QStringList components = relativePath.split(separators);
    for (const QString &component : components) {
        if (component.isEmpty() || component == QLatin1String(".")
            || component == QLatin1String(".."))
            return {};
    }
    return components;
}

#ifdef Q_OS_WIN

bool IsReparsePoint(const QString &path, bool &exists)
{
    const DWORD attributes = ::GetFileAttributesW(reinterpret_cast<const wchar_t *>(path.utf16()));
    exists = attributes != INVALID_FILE_ATTRIBUTES;
    return exists && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

ObsoleteRemoval RemoveBelow(const QString &gameFolder, const QStringList &components,
                            const FileStamp &recorded)
{
    QString path = gameFolder;
    for (qsizetype i = 0; i + 1 < components.size(); ++i) {
        path += QLatin1Char('\\') + components.at(i);
        bool exists = false;
        if (IsReparsePoint(path, exists))
            return ObsoleteRemoval::Refused;
        if (!exists)
            return ObsoleteRemoval::Missing;
    }
    path += QLatin1Char('\\') + components.last();
    const FileStamp now = StampOfPath(path);
    if (!now.isValid()) {
        bool exists = false;
        IsReparsePoint(path, exists);
        return exists ? ObsoleteRemoval::Changed : ObsoleteRemoval::Missing;
    }
    if (now != recorded)
        return ObsoleteRemoval::Changed;
    return ::DeleteFileW(reinterpret_cast<const wchar_t *>(path.utf16())) ? ObsoleteRemoval::Removed
                                                                          : ObsoleteRemoval::Failed;
}

#else

ObsoleteRemoval RemoveBelow(const QString &gameFolder, const QStringList &components,
                            const FileStamp &recorded)
{
    // The game folder itself is the player's choice and may be a link.
    int folder
        = ::open(QFile::encodeName(gameFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return ObsoleteRemoval::Missing;
    ObsoleteRemoval result = ObsoleteRemoval::Missing;
    qsizetype i = 0;
    for (; i + 1 < components.size(); ++i) {
        const int inner = ::openat(folder, QFile::encodeName(components.at(i)).constData(),
                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        ::close(folder);
        folder = inner;
        if (folder < 0) {
            result = error == ELOOP || error == ENOTDIR ? ObsoleteRemoval::Refused
                                                        : ObsoleteRemoval::Missing;
            break;
        }
    }
    if (folder < 0)
        return result;
    const QByteArray name = QFile::encodeName(components.last());
    struct stat status;
    if (::fstatat(folder, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        result = ObsoleteRemoval::Missing;
    else if (StampOfStatus(status) != recorded)
        result = ObsoleteRemoval::Changed;
    else
        result = ::unlinkat(folder, name.constData(), 0) == 0 ? ObsoleteRemoval::Removed
                                                              : ObsoleteRemoval::Failed;
    ::close(folder);
    return result;
}

#endif

} // namespace

ObsoleteRemoval RemoveObsoleteFile(const QString &gameFolder, const QString &relativePath,
                                   const FileStamp &recorded)
{
    const QStringList components = Components(relativePath);
    if (components.isEmpty() || !IsSafeRelativePath(relativePath) || IsUpdaterOwnName(relativePath)
        || !recorded.isValid())
        return ObsoleteRemoval::Refused;
    QString folder = gameFolder;
    while (folder.size() > 1
           && (folder.endsWith(QLatin1Char('/')) || folder.endsWith(QLatin1Char('\\'))))
        folder.chop(1);
    return RemoveBelow(folder.isEmpty() ? QStringLiteral(".") : folder, components, recorded);
}
