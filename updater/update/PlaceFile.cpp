#include "PlaceFile.h"

#include <QFile>
#include <QMutex>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <list>
#include <memory>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <cstdio> // renameat2
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// A path cut where it leaves the folders it shares with the other path: `root` is kept as
// written (it may hold links), `folders` and `name` lie below it.
struct Below {
    QString root;
    QStringList folders;
    QString name;
};

bool IsSeparator(QChar c)
{
#ifdef Q_OS_WIN
    return c == QLatin1Char('/') || c == QLatin1Char('\\');
#else
    return c == QLatin1Char('/');
#endif
}

// The position of the last separator up to which both paths are the same text; -1 for none.
qsizetype SharedFolderEnd(const QString &a, const QString &b)
{
    qsizetype shared = -1;
    const qsizetype length = qMin(a.size(), b.size());
    for (qsizetype i = 0; i < length && a.at(i) == b.at(i); ++i) {
        if (IsSeparator(a.at(i)))
            shared = i;
    }
    return shared;
}

// False for a path with nothing below the shared folders, or with "..", which could climb out
// (the manifest's paths never hold it).
bool CutBelow(const QString &path, qsizetype sharedEnd, Below *below)
{
    below->root = sharedEnd < 0 ? QStringLiteral(".")
        : sharedEnd == 0        ? path.left(1)
                                : path.left(sharedEnd);
    QStringList parts;
    qsizetype start = sharedEnd + 1;
    for (qsizetype i = start; i <= path.size(); ++i) {
        if (i < path.size() && !IsSeparator(path.at(i)))
            continue;
        const QString part = path.mid(start, i - start);
        start = i + 1;
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        if (part == QLatin1String(".."))
            return false;
        parts.append(part);
    }
    if (parts.isEmpty())
        return false;
    below->name = parts.takeLast();
    below->folders = parts;
    return true;
}

// The system's code of the call that failed last, which a check that makes no call sets too,
// so that the caller never reads a code left by an earlier failure.
void SetFailure(int code)
{
#ifdef Q_OS_WIN
    ::SetLastError(DWORD(code));
#else
    errno = code;
#endif
}

int LastFailure()
{
#ifdef Q_OS_WIN
    return int(::GetLastError());
#else
    return errno;
#endif
}

bool CutBoth(const QString &source, const QString &target, Below *from, Below *to)
{
    const qsizetype shared = SharedFolderEnd(source, target);
    if (CutBelow(source, shared, from) && CutBelow(target, shared, to))
        return true;
#ifdef Q_OS_WIN
    SetFailure(ERROR_INVALID_NAME);
#else
    SetFailure(EINVAL);
#endif
    return false;
}

QMutex sweptMutex;
QSet<QString> sweptFolders; // device and inode, or the path where there are none

// True the first time in a run that the folder is named.
bool FirstSweepOf(const QString &identity)
{
    const QMutexLocker lock(&sweptMutex);
    if (sweptFolders.contains(identity))
        return false;
    sweptFolders.insert(identity);
    return true;
}

QString BesideName()
{
    return QStringLiteral("updatefile.tmp.%1")
        .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
}

#ifdef Q_OS_WIN

const wchar_t *Native(const QString &path)
{
    return reinterpret_cast<const wchar_t *>(path.utf16());
}

// Windows has no handle-relative names for these calls: each folder is checked by name, and
// a reparse point (link, junction, mount point) or a file where a folder should be is refused.
bool WalkFolders(const Below &below, bool create, QString *folder)
{
    *folder = below.root;
    for (const QString &name : below.folders) {
        *folder += QLatin1Char('\\') + name;
        DWORD attributes = ::GetFileAttributesW(Native(*folder));
        if (attributes == INVALID_FILE_ATTRIBUTES && create
            && ::CreateDirectoryW(Native(*folder), nullptr))
            attributes = ::GetFileAttributesW(Native(*folder));
        if (attributes == INVALID_FILE_ATTRIBUTES)
            return false;
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT)
            || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            SetFailure(ERROR_DIRECTORY);
            return false;
        }
    }
    return true;
}

bool MoveOver(const QString &from, const QString &to)
{
    if (::MoveFileExW(Native(from), Native(to), MOVEFILE_REPLACE_EXISTING))
        return true;
    const DWORD attributes = ::GetFileAttributesW(Native(to));
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
        && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT) && ::RemoveDirectoryW(Native(to))
        && ::MoveFileExW(Native(from), Native(to), MOVEFILE_REPLACE_EXISTING);
}

void SweepBesideCopies(const QString &folder)
{
    if (!FirstSweepOf(folder))
        return;
    WIN32_FIND_DATAW found;
    const HANDLE search
        = ::FindFirstFileW(Native(folder + QStringLiteral("\\updatefile.tmp.*")), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        const QString name = QString::fromWCharArray(found.cFileName);
        if (IsBesideCopyName(name)
            && !(found.dwFileAttributes
                 & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
            ::DeleteFileW(Native(folder + QLatin1Char('\\') + name));
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
}

#else

// Owns one open folder, with the identity it had when opened and the folder it was opened
// from (null for the root), so that a held folder can be checked against its name later.
class Folder {
public:
    Folder(int descriptor, std::shared_ptr<const Folder> parentFolder)
        : fd(descriptor)
        , parent(std::move(parentFolder))
    {
        struct stat status;
        if (::fstat(fd, &status) == 0) {
            device = status.st_dev;
            inode = status.st_ino;
        }
    }
    ~Folder() { ::close(fd); }
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;
    int get() const { return fd; }
    const Folder *from() const { return parent.get(); }
    bool isSame(const struct stat &status) const
    {
        return status.st_dev == device && status.st_ino == inode;
    }

private:
    int fd;
    std::shared_ptr<const Folder> parent;
    dev_t device = 0;
    ino_t inode = 0;
};

int OpenInner(int parent, const QByteArray &name)
{
    return ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

using SharedFolder = std::shared_ptr<const Folder>;

// The folders that placements reached in this run, so that a run of many files in few folders
// opens each folder once rather than twice per file. A folder is held by the handle it was
// reached by when first needed, which the walk below makes safe; a failed walk or rename
// forgets them all, so that a folder someone replaced meanwhile is reached afresh on the next
// attempt. Few are held: the files of a game come folder by folder.
class RunFolders {
public:
    static RunFolders &Instance()
    {
        static RunFolders folders;
        return folders;
    }
    SharedFolder find(const QString &key)
    {
        const QMutexLocker lock(&mutex);
        for (auto it = recent.begin(); it != recent.end(); ++it) {
            if (it->first == key) {
                recent.splice(recent.begin(), recent, it);
                return recent.front().second;
            }
        }
        return {};
    }
    void keep(const QString &key, const SharedFolder &folder)
    {
        const QMutexLocker lock(&mutex);
        recent.emplace_front(key, folder);
        if (recent.size() > MaxHeld)
            recent.pop_back();
    }
    void forget()
    {
        const QMutexLocker lock(&mutex);
        recent.clear();
    }

private:
    static constexpr size_t MaxHeld = 16;
    QMutex mutex;
    std::list<std::pair<QString, SharedFolder>> recent; // the last used first
};

// True when every level from the held folder up to the root still stands under its name:
// a folder moved elsewhere (or swapped for a link) keeps its handle valid, and files placed
// through it would land wherever it went. `depth` is the folder's level below the root.
bool StillNamed(const Folder &folder, const Below &below, qsizetype depth)
{
    struct stat status;
    const Folder *level = &folder;
    for (; depth > 0; --depth, level = level->from()) {
        const QByteArray name = QFile::encodeName(below.folders.at(depth - 1));
        if (!level->from()
            || ::fstatat(level->from()->get(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0
            || !level->isSame(status))
            return false;
    }
    // The root is opened as written, links followed: its name is checked the same way.
    return ::stat(QFile::encodeName(below.root).constData(), &status) == 0 && level->isSame(status);
}

// The root is opened as written; below it every folder is opened from its parent without
// following a link (ELOOP or ENOTDIR then end the walk). A held folder is used only while it
// and every folder above it still stand under their names. Null when the walk fails.
SharedFolder WalkFolders(const Below &below, bool create, bool fromHeld = true)
{
    RunFolders &held = RunFolders::Instance();
    // The root and the names below it, apart: a root that is a link to a folder is followed,
    // the same names walked one by one are not, and the two must not meet in one key.
    QStringList keys {below.root + QChar(0)};
    for (const QString &part : below.folders)
        keys.append(keys.last() + part + QLatin1Char('/'));
    qsizetype reached = keys.size() - 1;
    SharedFolder folder;
    for (; fromHeld && reached >= 0 && !folder; --reached)
        folder = held.find(keys.at(reached));
    ++reached; // the depth of the folder found
    if (folder && !StillNamed(*folder, below, reached)) {
        held.forget();
        folder.reset();
    }
    if (!folder) {
        const int root
            = ::open(QFile::encodeName(below.root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (root < 0)
            return {};
        folder = std::make_shared<Folder>(root, nullptr);
        held.keep(keys.first(), folder);
        reached = 0;
    }
    for (qsizetype i = reached; i < below.folders.size(); ++i) {
        const QByteArray name = QFile::encodeName(below.folders.at(i));
        int inner = OpenInner(folder->get(), name);
        if (inner < 0 && errno == ENOENT && create
            && (::mkdirat(folder->get(), name.constData(), 0777) == 0 || errno == EEXIST))
            inner = OpenInner(folder->get(), name);
        if (inner < 0) {
            // A folder held may have been removed or replaced since: once more from the root.
            held.forget();
            return fromHeld ? WalkFolders(below, create, false) : nullptr;
        }
        folder = std::make_shared<Folder>(inner, folder);
        held.keep(keys.at(i + 1), folder);
    }
    return folder;
}

// Renames over whatever stands at the target; an empty folder there is removed first (one
// that holds anything stays, and the rename fails).
bool RenameOverAt(int fromFolder, const QByteArray &from, int toFolder, const QByteArray &to)
{
    if (::renameat(fromFolder, from.constData(), toFolder, to.constData()) == 0)
        return true;
    if (errno != EISDIR && errno != ENOTEMPTY && errno != EEXIST)
        return false;
    return ::unlinkat(toFolder, to.constData(), AT_REMOVEDIR) == 0
        && ::renameat(fromFolder, from.constData(), toFolder, to.constData()) == 0;
}

// The source takes the place of the regular file at the target by trading names with it,
// and the old file, now under the source's name, goes: at every moment the target's name holds
// the old file or the new one. Renaming over an existing file makes ext4 write the new file
// out before the rename returns (auto_da_alloc): 2 s for a 512 MiB file here, against 0.5 s
// for the swap and the removal. False, with nothing changed, when anything but a regular file
// stands at the target or the system cannot swap.
bool SwapWithFileAt(int fromFolder, const QByteArray &from, int toFolder, const QByteArray &to)
{
#ifdef RENAME_EXCHANGE
    struct stat status;
    if (::fstatat(toFolder, to.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0
        || !S_ISREG(status.st_mode)
        || ::renameat2(fromFolder, from.constData(), toFolder, to.constData(), RENAME_EXCHANGE)
            != 0)
        return false;
    // Something else may have taken the target's name between the look and the swap (a
    // link, a folder): it goes back, and the plain rename deals with it.
    if (::fstatat(fromFolder, from.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0
        || !S_ISREG(status.st_mode)) {
        ::renameat2(fromFolder, from.constData(), toFolder, to.constData(), RENAME_EXCHANGE);
        errno = EEXIST;
        return false;
    }
    ::unlinkat(fromFolder, from.constData(), 0);
    return true;
#else
    Q_UNUSED(fromFolder);
    Q_UNUSED(from);
    Q_UNUSED(toFolder);
    Q_UNUSED(to);
    return false;
#endif
}

// Removes what a copy killed half-way left in the folder: only regular files of exactly the
// copy's name form, looked at without following links. Each folder is swept once a run, the
// first time a copy goes there, so a folder of many files is not listed again for each copy.
void SweepBesideCopies(int folder)
{
    struct stat self;
    if (::fstat(folder, &self) != 0)
        return;
    if (!FirstSweepOf(QStringLiteral("%1:%2").arg(quint64(self.st_dev)).arg(quint64(self.st_ino))))
        return;
    const int listed = ::dup(folder);
    DIR *listing = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (!listing) {
        if (listed >= 0)
            ::close(listed);
        return;
    }
    while (const dirent *entry = ::readdir(listing)) {
        struct stat status;
        if (IsBesideCopyName(QFile::decodeName(entry->d_name))
            && ::fstatat(folder, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISREG(status.st_mode))
            ::unlinkat(folder, entry->d_name, 0);
    }
    ::closedir(listing);
}

bool CopyBytes(int from, int to)
{
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), size_t(buffer.size()));
        if (got == 0)
            return true;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(to, buffer.constData() + done, size_t(got - done));
            if (put < 0 && errno != EINTR)
                return false;
            done += qMax<ssize_t>(put, 0);
        }
    }
}

// The copy takes a fresh name (O_EXCL: it never replaces anything) and the source's
// permission bits; its stamp is taken from its own handle once it stands under the target's
// name, as the rename moves its change time.
bool CopyBeside(int fromFolder, const QByteArray &from, int toFolder, const QByteArray &to,
                FileStamp *stamp)
{
    SweepBesideCopies(toFolder);
    const int source = ::openat(fromFolder, from.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat status;
    const bool known = source >= 0 && ::fstat(source, &status) == 0;
    if (!known || !S_ISREG(status.st_mode)) {
        if (known)
            SetFailure(EINVAL); // not the regular file that was written
        if (source >= 0)
            ::close(source);
        return false;
    }
    QByteArray beside;
    int copy = -1;
    for (int attempt = 0; attempt < 8 && copy < 0; ++attempt) {
        beside = QFile::encodeName(BesideName());
        copy = ::openat(toFolder, beside.constData(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (copy < 0 && errno != EEXIST)
            break;
    }
    bool placed
        = copy >= 0 && CopyBytes(source, copy) && ::fchmod(copy, status.st_mode & 07777) == 0;
    ::close(source);
    placed = placed && RenameOverAt(toFolder, beside, toFolder, to);
    if (placed && stamp && ::fstat(copy, &status) == 0)
        *stamp = StampOfStatus(status);
    if (copy >= 0) {
        if (::close(copy) != 0)
            placed = false; // a late write error: the bytes may not be all there
        if (!placed) {
            const int failure = LastFailure(); // the removal's own failure would hide it
            ::unlinkat(toFolder, beside.constData(), 0);
            SetFailure(failure);
        }
    }
    if (placed)
        ::unlinkat(fromFolder, from.constData(), 0);
    return placed;
}

#endif

} // namespace

void ForgetSweptFolders()
{
#ifndef Q_OS_WIN
    RunFolders::Instance().forget();
#endif
    const QMutexLocker lock(&sweptMutex);
    sweptFolders.clear();
}

bool IsBesideCopyName(const QString &name)
{
    static const QRegularExpression form(QStringLiteral("\\Aupdatefile\\.tmp\\.[0-9a-f]{16}\\z"));
    return form.match(name).hasMatch();
}

bool MakeTargetFolders(const QString &source, const QString &target, int *keptMode)
{
    if (keptMode)
        *keptMode = -1;
    Below from, to;
    if (!CutBoth(source, target, &from, &to))
        return false;
#ifdef Q_OS_WIN
    QString folder;
    return WalkFolders(to, true, &folder); // Windows keeps the attributes through QFile
#else
    const SharedFolder folder = WalkFolders(to, true);
    if (!folder)
        return false;
    struct stat status;
    if (keptMode
        && ::fstatat(folder->get(), QFile::encodeName(to.name).constData(), &status,
                     AT_SYMLINK_NOFOLLOW)
            == 0
        && S_ISREG(status.st_mode))
        *keptMode = int(status.st_mode & 07777);
    return true;
#endif
}

namespace {

FilePlacement PlaceOrFail(const QString &source, const QString &target, FileStamp *copiedStamp,
                          bool swapOverFile)
{
    Below from, to;
    if (!CutBoth(source, target, &from, &to))
        return FilePlacement::Failed;
#ifdef Q_OS_WIN
    QString fromFolder, toFolder;
    if (!WalkFolders(from, false, &fromFolder) || !WalkFolders(to, true, &toFolder))
        return FilePlacement::Failed;
    Q_UNUSED(swapOverFile); // the swap is an ext4 matter
    const QString fromPath = fromFolder + QLatin1Char('\\') + from.name;
    const QString toPath = toFolder + QLatin1Char('\\') + to.name;
    if (MoveOver(fromPath, toPath))
        return FilePlacement::Renamed;
    if (::GetLastError() != ERROR_NOT_SAME_DEVICE)
        return FilePlacement::Failed;
    SweepBesideCopies(toFolder);
    const QString beside = toFolder + QLatin1Char('\\') + BesideName();
    if (!::CopyFileW(Native(fromPath), Native(beside), TRUE))
        return FilePlacement::Failed;
    if (!MoveOver(beside, toPath)) {
        const int failure = LastFailure(); // the removal's own failure would hide it
        ::DeleteFileW(Native(beside));
        SetFailure(failure);
        return FilePlacement::Failed;
    }
    ::DeleteFileW(Native(fromPath));
    if (copiedStamp)
        *copiedStamp = StampOfPath(toPath);
    return FilePlacement::Copied;
#else
    const QByteArray fromName = QFile::encodeName(from.name);
    const QByteArray toName = QFile::encodeName(to.name);
    SharedFolder fromFolder, toFolder;
    // A folder held since an earlier file may have been removed or replaced meanwhile; then
    // both are reached afresh, once.
    for (const bool fromHeld : {true, false}) {
        fromFolder = WalkFolders(from, false, fromHeld);
        toFolder = fromFolder ? WalkFolders(to, true, fromHeld) : nullptr;
        if (!toFolder)
            return FilePlacement::Failed;
        if (swapOverFile && SwapWithFileAt(fromFolder->get(), fromName, toFolder->get(), toName))
            return FilePlacement::Renamed;
        if (RenameOverAt(fromFolder->get(), fromName, toFolder->get(), toName))
            return FilePlacement::Renamed;
        if (errno != ENOENT)
            break;
        RunFolders::Instance().forget();
    }
    if (errno != EXDEV)
        return FilePlacement::Failed;
    return CopyBeside(fromFolder->get(), fromName, toFolder->get(), toName, copiedStamp)
        ? FilePlacement::Copied
        : FilePlacement::Failed;
#endif
}

} // namespace

FilePlacement PlaceFile(const QString &source, const QString &target, FileStamp *copiedStamp,
                        bool swapOverFile, int *error)
{
    SetFailure(0);
    const FilePlacement placed = PlaceOrFail(source, target, copiedStamp, swapOverFile);
    if (error) {
#ifdef Q_OS_WIN
        const int unknown = ERROR_GEN_FAILURE;
#else
        const int unknown = EIO;
#endif
        const int code = LastFailure();
        *error = placed != FilePlacement::Failed ? 0 : code != 0 ? code : unknown;
    }
    return placed;
}
