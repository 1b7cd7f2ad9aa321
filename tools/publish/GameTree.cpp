#include "GameTree.h"

#include "ExclusionList.h"
#include "GameNames.h"

#include "manifest/SafePath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

struct GameTree::Visit {
    int folder = 0; // index into handles
    QString relativePath; // as the manifest lists it
    QString realPath; // where it lies below GAME_DIR, links resolved
    QList<FileIdentity> ancestors; // GAME_DIR down to this folder, itself included
};

struct GameTree::Entry {
    QString name;
    QByteArray rawName;
    struct stat status; // of the entry itself, a link not followed
};

struct GameTree::Target {
    int folder = 0;
    QByteArray name;
    QString realPath;
    struct stat status; // of the object itself, a link not followed
};

namespace {

constexpr int OpenFlags = O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;

FileIdentity IdentityOf(const struct stat &status)
{
    return FileIdentity {status.st_dev, status.st_ino};
}

QString Joined(const QString &folder, const QString &name)
{
    return folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
}

// The names of the folder behind the handle, sorted by their UTF-8 bytes. Names that are not
// valid in the file system's encoding go to *unrepresentable instead, shown with U+FFFD: Qt
// could never open them again.
bool ListFolder(int handle, QList<QPair<QString, QByteArray>> *names, QStringList *unrepresentable)
{
    QList<QByteArray> rawNames;
    if (!FolderNames(handle, &rawNames))
        return false;
    for (const QByteArray &raw : std::as_const(rawNames)) {
        const QString name = QFile::decodeName(raw);
        if (QFile::encodeName(name) != raw)
            unrepresentable->append(QString::fromUtf8(raw));
        else
            names->append({name, raw});
    }
    std::sort(names->begin(), names->end(),
              [](const auto &a, const auto &b) { return a.first.toUtf8() < b.first.toUtf8(); });
    unrepresentable->sort();
    return true;
}

} // namespace

bool GameTree::Walk(const QString &gameDir, const ExclusionList &exclusionList)
{
    exclusions = &exclusionList;
    shownRoot = QDir::cleanPath(gameDir);
    root = QFileInfo(gameDir).canonicalFilePath();
    if (root.isEmpty())
        return false;
    // GAME_DIR itself is the operator's choice, a link included.
    FileHandle rootHandle(
        ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC));
    struct stat status { };
    if (!rootHandle.isOpen() || ::fstat(rootHandle.get(), &status) != 0)
        return false;
    handles.push_back(std::move(rootHandle));
    WalkFolder(Visit {0, QString(), QString(), {IdentityOf(status)}});
    return true;
}

void GameTree::WalkFolder(const Visit &visit)
{
    folderList.append(GameFolder {visit.relativePath, {}});
    QList<QPair<QString, QByteArray>> names;
    QStringList unrepresentable;
    if (!ListFolder(handles[size_t(visit.folder)].get(), &names, &unrepresentable)) {
        Refuse(visit.relativePath,
               QStringLiteral("is a folder that cannot be read: %1").arg(ErrnoText()));
        return;
    }
    for (const QString &name : std::as_const(unrepresentable))
        Refuse(Joined(visit.relativePath, name),
               QStringLiteral("has a name that is not valid text in the file system's encoding"));

    QHash<QString, QString> windowsNames; // folded name -> the name that took it first
    QList<Visit> subfolders;
    for (const auto &[name, raw] : std::as_const(names)) {
        Entry entry {name, raw, {}};
        const QString relative = Joined(visit.relativePath, name);
        if (fstatat(handles[size_t(visit.folder)].get(), raw.constData(), &entry.status,
                    AT_SYMLINK_NOFOLLOW)
            != 0) {
            Refuse(relative, QStringLiteral("cannot be examined: %1").arg(ErrnoText()));
            continue;
        }
        if (exclusions->Excludes(relative, IsFolderEntry(visit, entry)))
            continue;
        const QString windowsName = WindowsNameKey(name);
        if (windowsNames.contains(windowsName)) {
            Refuse(relative,
                   QStringLiteral("differs from '%1' only in letter case: Windows "
                                  "takes both for the same file")
                       .arg(windowsNames.value(windowsName)));
            continue;
        }
        windowsNames.insert(windowsName, name);
        JudgeEntry(visit, entry, &subfolders);
    }

    // A folder's files come before its subfolders, which the manifest needs: no File element
    // can return to a folder's prefix once a subfolder has replaced it.
    for (const Visit &subfolder : std::as_const(subfolders))
        WalkFolder(subfolder);
}

void GameTree::JudgeEntry(const Visit &visit, const Entry &entry, QList<Visit> *subfolders)
{
    const QString relative = Joined(visit.relativePath, entry.name);
    const QString problem = NameProblem(entry.name);
    if (!problem.isEmpty()) {
        Refuse(relative, problem);
        return;
    }
    Target target;
    if (!Locate(visit, entry, relative, &target))
        return;
    if (S_ISDIR(target.status.st_mode))
        AddFolder(visit, target, relative, subfolders);
    else if (S_ISREG(target.status.st_mode))
        AddFile(target, entry.name, relative);
    else
        Refuse(relative,
               QStringLiteral("is neither a file nor a folder (a device, a pipe or a socket)"));
}

bool GameTree::Locate(const Visit &visit, const Entry &entry, const QString &relative,
                      Target *target)
{
    if (S_ISLNK(entry.status.st_mode))
        return LocateLinkTarget(visit, entry, relative, target);
    *target
        = Target {visit.folder, entry.rawName, Joined(visit.realPath, entry.name), entry.status};
    return true;
}

bool GameTree::LocateLinkTarget(const Visit &visit, const Entry &entry, const QString &relative,
                                Target *target)
{
    const QString canonical
        = QFileInfo(root + QLatin1Char('/') + Joined(visit.realPath, entry.name))
              .canonicalFilePath();
    if (canonical.isEmpty()) {
        Refuse(relative, QStringLiteral("is a symbolic link that leads nowhere"));
        return false;
    }
    if (!Inside(canonical)) {
        Refuse(
            relative,
            QStringLiteral("is a symbolic link that leads outside GAME_DIR, to %1").arg(canonical));
        return false;
    }
    if (canonical == root) {
        Refuse(relative, QStringLiteral("is a symbolic link to a folder that holds it"));
        return false;
    }
    const QString realPath
        = canonical.mid(root.endsWith(QLatin1Char('/')) ? root.size() : root.size() + 1);
    QString error;
    const int folder = FolderHandle(QFileInfo(realPath).path(), &error);
    const QByteArray name = QFile::encodeName(QFileInfo(realPath).fileName());
    *target = Target {folder, name, realPath, {}};
    if (folder < 0
        || fstatat(handles[size_t(folder)].get(), name.constData(), &target->status,
                   AT_SYMLINK_NOFOLLOW)
            != 0) {
        Refuse(relative,
               QStringLiteral("is a symbolic link whose target cannot be opened: %1")
                   .arg(folder < 0 ? error : ErrnoText()));
        return false;
    }
    if (S_ISLNK(target->status.st_mode)) {
        Refuse(relative, QStringLiteral("changed while it was being published"));
        return false;
    }
    // What is left out stays out under another name too.
    if (ExcludedAt(realPath, S_ISDIR(target->status.st_mode))) {
        Refuse(relative, QStringLiteral("is a link to an excluded entry"));
        return false;
    }
    return true;
}

bool GameTree::ExcludedAt(const QString &realPath, bool isFolder) const
{
    if (exclusions->Excludes(realPath, isFolder))
        return true;
    for (qsizetype slash = realPath.indexOf(QLatin1Char('/')); slash >= 0;
         slash = realPath.indexOf(QLatin1Char('/'), slash + 1)) {
        if (exclusions->Excludes(realPath.left(slash), true))
            return true;
    }
    return false;
}

void GameTree::AddFolder(const Visit &visit, const Target &target, const QString &relative,
                         QList<Visit> *subfolders)
{
    if (visit.ancestors.contains(IdentityOf(target.status))) {
        Refuse(relative, QStringLiteral("is a symbolic link to a folder that holds it"));
        return;
    }
    FileHandle handle(openat(handles[size_t(target.folder)].get(), target.name.constData(),
                             OpenFlags | O_DIRECTORY));
    struct stat status { };
    if (!handle.isOpen()) {
        Refuse(relative,
               errno == ENOTDIR || errno == ELOOP
                   ? QStringLiteral("changed while it was being published")
                   : QStringLiteral("is a folder that cannot be read: %1").arg(ErrnoText()));
        return;
    }
    if (::fstat(handle.get(), &status) != 0 || !(IdentityOf(status) == IdentityOf(target.status))) {
        Refuse(relative, QStringLiteral("changed while it was being published"));
        return;
    }
    handles.push_back(std::move(handle));
    heldFolders.insert(target.realPath, int(handles.size() - 1));
    subfolders->append(Visit {int(handles.size() - 1), relative, target.realPath,
                              visit.ancestors + QList<FileIdentity> {IdentityOf(status)}});
}

void GameTree::AddFile(const Target &target, const QString &name, const QString &relative)
{
    if (!IsSafeRelativePath(QString(relative).replace(QLatin1Char('/'), QLatin1Char('\\')))) {
        Refuse(relative, QStringLiteral("has a path that the updater refuses"));
        return;
    }
    // Checked now so that every unreadable file is named before anything is written; the file
    // itself is opened once, when it is copied.
    if (faccessat(handles[size_t(target.folder)].get(), target.name.constData(), R_OK,
                  AT_EACCESS | AT_SYMLINK_NOFOLLOW)
        != 0) {
        Refuse(relative, QStringLiteral("cannot be read: %1").arg(ErrnoText()));
        return;
    }
    folderList.last().files.append(GameFile {name,
                                             Shown(relative),
                                             target.folder,
                                             target.name,
                                             IdentityOf(target.status),
                                             target.status.st_size,
                                             {}});
    ++files;
    bytes += target.status.st_size;
}

FileHandle GameTree::OpenFile(const GameFile &file, QString *errorString) const
{
    // No waiting on a pipe that took the file's place: the check below refuses it.
    FileHandle handle(openat(handles[size_t(file.folder)].get(), file.openName.constData(),
                             OpenFlags | O_NONBLOCK));
    if (!handle.isOpen()) {
        *errorString = errno == ELOOP
            ? QStringLiteral("%1: changed while it was being published").arg(file.shownPath)
            : QStringLiteral("%1: cannot be read: %2").arg(file.shownPath, ErrnoText());
        return {};
    }
    struct stat status { };
    if (::fstat(handle.get(), &status) != 0 || !S_ISREG(status.st_mode)
        || !(IdentityOf(status) == file.identity)) {
        *errorString
            = QStringLiteral("%1: changed while it was being published").arg(file.shownPath);
        return {};
    }
    fcntl(handle.get(), F_SETFL, fcntl(handle.get(), F_GETFL) & ~O_NONBLOCK);
    return handle;
}

int GameTree::FolderHandle(const QString &realPath, QString *errorString)
{
    if (realPath == QLatin1String("."))
        return 0;
    // Part by part from GAME_DIR, so that no link met on the way leads out of it.
    int folder = 0;
    QString path;
    for (const QString &part : realPath.split(QLatin1Char('/'))) {
        path = Joined(path, part);
        if (heldFolders.contains(path)) {
            folder = heldFolders.value(path);
            continue;
        }
        FileHandle next(openat(handles[size_t(folder)].get(), QFile::encodeName(part).constData(),
                               OpenFlags | O_DIRECTORY));
        if (!next.isOpen()) {
            *errorString = errno == ENOTDIR || errno == ELOOP
                ? QStringLiteral("%1 changed while it was being published").arg(Shown(path))
                : ErrnoText();
            return -1;
        }
        handles.push_back(std::move(next));
        folder = int(handles.size() - 1);
        heldFolders.insert(path, folder);
    }
    return folder;
}

bool GameTree::IsFolderEntry(const Visit &visit, const Entry &entry) const
{
    if (!S_ISLNK(entry.status.st_mode))
        return S_ISDIR(entry.status.st_mode);
    // Only for the exclusions ("cache/" leaves out a link to a folder too); nothing is opened.
    struct stat target { };
    return fstatat(handles[size_t(visit.folder)].get(), entry.rawName.constData(), &target, 0) == 0
        && S_ISDIR(target.st_mode);
}

bool GameTree::Inside(const QString &canonicalPath) const
{
    return canonicalPath == root || canonicalPath.startsWith(root + QLatin1Char('/'))
        || (root.endsWith(QLatin1Char('/')) && canonicalPath.startsWith(root));
}

void GameTree::Refuse(const QString &relativePath, const QString &why)
{
    problemList.append(QStringLiteral("%1: %2").arg(Shown(relativePath), why));
}

QString GameTree::Shown(const QString &relativePath) const
{
    return relativePath.isEmpty() ? shownRoot : shownRoot + QLatin1Char('/') + relativePath;
}
