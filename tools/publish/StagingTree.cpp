/*
 * Builds a publication in a fresh, randomly named folder and removes it again unless it is marked
 * as kept. All work below that folder goes through open folder handles, one name at a time, so a
 * link planted on the way is not followed. Folder keeps a chain of handles to the last folder used
 * and remembers the identity of each folder it made; the file methods build on it. Create must
 * have succeeded before any of them is called.
 */
#include "StagingTree.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t FolderMode = 0755;
constexpr mode_t FileMode = 0644;
// O_NOFOLLOW guards only the last part of a path, which is why these flags are used with single
// names relative to a handle.
constexpr int FolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool RemoveContents(int folder)
{
    QList<QByteArray> names;
    if (!FolderNames(folder, &names))
        return false;
    bool removed = true;
    for (const QByteArray &name : std::as_const(names)) {
        // Removes files and links themselves. It fails on a folder, which is then opened, emptied
        // and removed below.
        if (unlinkat(folder, name.constData(), 0) == 0)
            continue;
        const FileHandle inner(openat(folder, name.constData(), FolderFlags));
        // The earlier result comes last in the chain: placed first, one failure would stop the
        // removal of the folders that follow.
        removed = inner.isOpen() && RemoveContents(inner.get())
            && unlinkat(folder, name.constData(), AT_REMOVEDIR) == 0 && removed;
    }
    return removed;
}

} // namespace

bool RemoveTree(const QString &path)
{
    // Links are followed on the way to the parent; only the final name gets the strict treatment.
    const FileHandle folder(::open(QFile::encodeName(QFileInfo(path).path()).constData(),
                                   O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isOpen())
        return errno == ENOENT;
    return RemoveTreeAt(folder.get(), QFileInfo(path).fileName());
}

bool RemoveTreeAt(int parent, const QString &name)
{
    const QByteArray encoded = QFile::encodeName(name);
    const FileHandle folder(openat(parent, encoded.constData(), FolderFlags));
    if (!folder.isOpen()) {
        if (errno == ENOENT)
            return true;
        // The name is a link or a plain file and not a folder, so the entry itself is removed and
        // a link's target stays untouched.
        return (errno == ELOOP || errno == ENOTDIR)
            && unlinkat(parent, encoded.constData(), 0) == 0;
    }
    return RemoveContents(folder.get()) && unlinkat(parent, encoded.constData(), AT_REMOVEDIR) == 0;
}

StagingTree::~StagingTree()
{
    // Works through the handle kept since Create, so the tree is found even if the parent was
    // renamed.
    if (parentHandle.isOpen() && !kept)
        RemoveTreeAt(parentHandle.get(), folderName);
}

bool StagingTree::Create(const QString &pathTemplate, QString *errorString)
{
    const QFileInfo where(pathTemplate);
    const FileHandle parent(
        ::open(QFile::encodeName(where.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.isOpen()) {
        *errorString = ErrnoText();
        return false;
    }
    // A template such as stage.XXXXXX leaves the prefix stage. and the random part is added later.
    QString prefix = where.fileName();
    if (prefix.endsWith(QLatin1String("XXXXXX")))
        prefix.chop(6);
    return Create(parent.get(), where.path(), prefix, errorString);
}

bool StagingTree::Create(int parent, const QString &shownParent, const QString &prefix,
                         QString *errorString)
{
    // An own duplicate, so the caller may close its handle while the destructor still needs one.
    // If duplicating fails, the loop does not run and the error is reported below.
    parentHandle.Reset(fcntl(parent, F_DUPFD_CLOEXEC, 0));
    FileHandle handle;
    for (int attempt = 0; attempt < 100 && parentHandle.isOpen(); ++attempt) {
        const QString name = prefix + QString::number(QRandomGenerator::global()->generate64(), 36);
        const QByteArray encoded = QFile::encodeName(name);
        // Private at first; the folder is opened to others only by the fchmod on the handle. A
        // name already taken leads to another random one, and any other error ends the attempts.
        if (mkdirat(parent, encoded.constData(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            break;
        }
        folderName = name;
        folderPath = shownParent + QLatin1Char('/') + name;
        handle.Reset(openat(parent, encoded.constData(), FolderFlags));
        break;
    }
    if (!handle.isOpen() || fchmod(handle.get(), FolderMode) != 0) {
        *errorString = ErrnoText();
        return false;
    }
    handles.push_back(std::move(handle));
    return true;
}

// Returns a handle that this object owns and that a later call may close, or -1. One more handle
// is open than there are names in the chain, as the first belongs to the staging folder itself.
// After a/b/c, a request for a/d keeps the handles of the root and a, closes b and c, and opens d.
int StagingTree::Folder(const QString &relativePath, QString *errorString)
{
    // Only the folders on the way to the last one written stay open: files come folder by
    // folder, and a game of any size needs few handles.
    const QStringList parts
        = relativePath.isEmpty() ? QStringList() : relativePath.split(QLatin1Char('/'));
    // A local count of the leading names that match, not the member that the destructor reads.
    qsizetype kept = 0;
    while (kept < parts.size() && kept < chainNames.size() && parts.at(kept) == chainNames.at(kept))
        ++kept;
    chainNames.resize(kept);
    handles.resize(size_t(kept) + 1);
    QString path = parts.mid(0, kept).join(QLatin1Char('/'));
    for (qsizetype i = kept; i < parts.size(); ++i) {
        path = path.isEmpty() ? parts.at(i) : path + QLatin1Char('/') + parts.at(i);
        const QByteArray name = QFile::encodeName(parts.at(i));
        const int parent = handles.back().get();
        // Decides between the two cases below: a new folder must be created here, so anything
        // already at its name is an error, while a known one is only opened again.
        const auto made = madeFolders.constFind(path);
        if (made == madeFolders.constEnd() && mkdirat(parent, name.constData(), FolderMode) != 0) {
            *errorString
                = QStringLiteral("%1/%2: cannot be created: %3").arg(folderPath, path, ErrnoText());
            return -1;
        }
        FileHandle handle(openat(parent, name.constData(), FolderFlags));
        struct stat status { };
        if (!handle.isOpen() || fstat(handle.get(), &status) != 0
            || (made == madeFolders.constEnd() && fchmod(handle.get(), FolderMode) != 0)) {
            *errorString
                = QStringLiteral("%1/%2: cannot be opened: %3").arg(folderPath, path, ErrnoText());
            return -1;
        }
        // A folder made earlier and opened again must be the one made.
        const QPair<quint64, quint64> identity {quint64(status.st_dev), quint64(status.st_ino)};
        // Device and inode together identify a folder, so another one put at the same name is
        // noticed.
        if (made != madeFolders.constEnd() && made.value() != identity) {
            *errorString = QStringLiteral("%1/%2: was replaced while the publication was built")
                               .arg(folderPath, path);
            return -1;
        }
        // Comes after the last use of made, since an insertion can invalidate the iterator. Name
        // and handle are added together, so a failure above leaves a chain that still matches.
        madeFolders.insert(path, identity);
        chainNames.append(parts.at(i));
        handles.push_back(std::move(handle));
    }
    return handles.back().get();
}

FileHandle StagingTree::CreateFile(const QString &relativePath, QString *errorString)
{
    // a/b/c.bin splits into folder a/b and name c.bin. Without a slash the position is -1, the
    // folder is the staging root and mid(0) is the whole name.
    const qsizetype slash = relativePath.lastIndexOf(QLatin1Char('/'));
    const int folder = Folder(slash < 0 ? QString() : relativePath.left(slash), errorString);
    if (folder < 0)
        return {};
    // O_EXCL makes a second file of the same path fail instead of overwriting the first.
    FileHandle file(openat(folder, QFile::encodeName(relativePath.mid(slash + 1)).constData(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, FileMode));
    // fchmod: the umask must not take the server's right to read.
    if (!file.isOpen() || fchmod(file.get(), FileMode) != 0) {
        *errorString = QStringLiteral("%1/%2: cannot be created: %3")
                           .arg(folderPath, relativePath, ErrnoText());
        return {};
    }
    return file;
}

bool StagingTree::WriteFile(const QString &relativePath, const QByteArray &bytes,
                            QString *errorString)
{
    const FileHandle file = CreateFile(relativePath, errorString);
    if (!file.isOpen())
        return false;
    // A partly written file stays in place after a failure and goes when the whole tree is
    // removed.
    if (!WriteAll(file.get(), bytes.constData(), bytes.size())) {
        *errorString = QStringLiteral("%1/%2: writing failed: %3")
                           .arg(folderPath, relativePath, ErrnoText());
        return false;
    }
    return true;
}
