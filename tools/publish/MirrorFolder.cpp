/*
 * Reaches a folder by name, one part at a time, each opened relative to the handle of the one
 * before. Later work goes through the handle ReachFolder returns, so renaming or relinking a part
 * afterwards does not redirect it. Only OpenMirrorDir takes a whole path and follows links in it.
 */
#include "MirrorFolder.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// O_NOFOLLOW covers just the last component of a path, which is enough here because each name is
// opened as a single part.
constexpr int FolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;

} // namespace

FileHandle OpenMirrorDir(const QString &mirrorDir, bool create, QString *errorString)
{
    if (create && !QDir().mkpath(mirrorDir)) {
        *errorString = QStringLiteral("the folder %1 cannot be created").arg(mirrorDir);
        return {};
    }
    FileHandle mirror(::open(QFile::encodeName(mirrorDir).constData(),
                             O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC));
    if (!mirror.isOpen())
        *errorString = QStringLiteral("%1 cannot be opened: %2").arg(mirrorDir, ErrnoText());
    return mirror;
}

FileHandle OpenSubfolder(int parent, const QString &name)
{
    return FileHandle(openat(parent, QFile::encodeName(name).constData(), FolderFlags));
}

FolderReach ReachFolder(int top, const QString &shownTop, const QStringList &parts, bool create,
                        FileHandle *folder, QString *errorString)
{
    // A duplicate, because current is replaced and closed on the way while top stays the caller's.
    // With no parts, the duplicate itself is the result.
    FileHandle current(fcntl(top, F_DUPFD_CLOEXEC, 0));
    QString shown = shownTop;
    for (const QString &part : parts) {
        shown += QLatin1Char('/') + part;
        FileHandle next = OpenSubfolder(current.get(), part);
        if (!next.isOpen() && errno == ENOENT && create) {
            const QByteArray name = QFile::encodeName(part);
            // EEXIST means someone made the entry since the first try; it still has to pass
            // OpenSubfolder, so a link put there is refused.
            if (mkdirat(current.get(), name.constData(), 0755) == 0 || errno == EEXIST)
                next = OpenSubfolder(current.get(), part);
            if (next.isOpen())
                fchmod(next.get(), 0755); // the umask must not take the server's right to read
        }
        if (!next.isOpen()) {
            // Missing leaves errorString untouched; only Refused comes with a message.
            if (errno == ENOENT)
                return FolderReach::Missing;
            *errorString = errno == ELOOP || errno == ENOTDIR
                ? QStringLiteral("%1 is a symbolic link or not a folder; nothing is written "
                                 "through it")
                      .arg(shown)
                : QStringLiteral("%1 cannot be opened: %2").arg(shown, ErrnoText());
            return FolderReach::Refused;
        }
        current = std::move(next);
    }
    *folder = std::move(current);
    return FolderReach::Opened;
}
