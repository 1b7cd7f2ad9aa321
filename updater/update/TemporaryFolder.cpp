#include "TemporaryFolder.h"

#include "PlaceFile.h"
#include "app/LocalPath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>

#ifndef Q_OS_WIN
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QHash>
#endif

namespace {

const QString FolderName = QStringLiteral("updatefile.tmp");

// The folders made (or found) in this run, shared by the threads that write bodies.
QMutex madeMutex;
QSet<QString> madeFolders;

#ifndef Q_OS_WIN
// The folders' handles held for the run, under madeMutex.
struct HeldFolder {
    int fd;
    dev_t device;
    ino_t inode;
};
QHash<QString, HeldFolder> heldFolders;

void ForgetHeldFolders()
{
    for (const HeldFolder &held : std::as_const(heldFolders))
        ::close(held.fd);
    heldFolders.clear();
}

// The folder's handle while the folder still stands under its name (the same device and
// inode, its name not a link); opened afresh, without following a link, otherwise.
int HeldFolderHandle(const QString &folder)
{
    const QByteArray native = QFile::encodeName(folder);
    struct stat status;
    const auto held = heldFolders.constFind(folder);
    if (held != heldFolders.cend()) {
        if (::lstat(native.constData(), &status) == 0 && status.st_dev == held->device
            && status.st_ino == held->inode)
            return held->fd;
        ::close(held->fd);
        heldFolders.erase(held);
    }
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::fstat(fd, &status) != 0) {
        const int failure = errno;
        ::close(fd);
        errno = failure;
        return -1;
    }
    heldFolders.insert(folder, HeldFolder {fd, status.st_dev, status.st_ino});
    return fd;
}
#endif

using KeepFile = std::function<bool(const QString &name)>;

// Removes the files directly in the folder. On POSIX systems the folder is opened once
// without following a link and every name is removed relative to that handle, so a link
// swapped in meanwhile cannot lead the removal elsewhere.
void RemoveFilesIn(const QString &folder, const KeepFile &keep = nullptr)
{
#ifdef Q_OS_WIN
    const QFileInfo info(folder);
    if (info.isSymLink() || info.isJunction() || !info.isDir())
        return;
    const QStringList names
        = QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoSymLinks);
    for (const QString &name : names) {
        if (!keep || !keep(name))
            QFile::remove(folder + QLatin1Char('/') + name);
    }
#else
    const int fd = ::open(QFile::encodeName(folder).constData(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    DIR *listing = ::fdopendir(fd);
    if (!listing) {
        ::close(fd);
        return;
    }
    while (const dirent *entry = ::readdir(listing)) {
        const QByteArray name = entry->d_name;
        if (name == "." || name == ".." || (keep && keep(QFile::decodeName(name))))
            continue;
        ::unlinkat(fd, entry->d_name, 0); // a folder stays: unlinkat without AT_REMOVEDIR
    }
    ::closedir(listing); // closes fd
#endif
}

// A link, a file or anything else that is no folder of its own under the folder's name.
bool IsOtherThanFolder(const QString &folder)
{
    const QFileInfo info(folder);
    if (info.isSymLink())
        return true;
#ifdef Q_OS_WIN
    if (info.isJunction())
        return true;
#endif
    return info.exists() && !info.isDir();
}

} // namespace

QString TemporaryFolderPath(const QString &pathToUpdate)
{
    return LocalPath(pathToUpdate + FolderName);
}

bool MakeTemporaryFolder(const QString &folder, FolderCheck check)
{
    const QMutexLocker lock(&madeMutex);
    if (check == FolderCheck::Once && madeFolders.contains(folder))
        return true;
    madeFolders.remove(folder);
    const bool made
        = !IsOtherThanFolder(folder) && QDir().mkpath(folder) && !IsOtherThanFolder(folder);
    if (made)
        madeFolders.insert(folder);
    return made;
}

#ifndef Q_OS_WIN
int CreateTemporaryFile(const QString &folder, const QString &name)
{
    const QMutexLocker lock(&madeMutex);
    const int held = HeldFolderHandle(folder);
    if (held < 0)
        return -1;
    return ::openat(held, QFile::encodeName(name).constData(),
                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}
#endif

void RemoveTemporaryFolder(const QString &folder)
{
    // A run starts and ends here.
    ForgetSweptFolders();
    {
        const QMutexLocker lock(&madeMutex);
        madeFolders.clear();
#ifndef Q_OS_WIN
        ForgetHeldFolders();
#endif
    }
    if (IsOtherThanFolder(folder)) {
        QFile::remove(folder);
        return;
    }
    RemoveFilesIn(folder);
    QDir().rmdir(folder);
}

QString ResumeFolderPath(const QString &temporaryFolder)
{
    return temporaryFolder + QStringLiteral("/resume");
}

void RemoveResumeFolder(const QString &temporaryFolder,
                        const std::function<bool(const QString &folder, const QString &name)> &keep)
{
    if (IsOtherThanFolder(temporaryFolder))
        return;
    const QString folder = ResumeFolderPath(temporaryFolder);
    if (!keep) {
        RemoveTemporaryFolder(folder);
        return;
    }
    if (IsOtherThanFolder(folder)) {
        QFile::remove(folder);
        return;
    }
    RemoveFilesIn(folder, [&](const QString &name) { return keep(folder, name); });
    QDir().rmdir(folder); // stays while files are kept
}
