/*
 * Walks a game directory into a list of folders and files for the manifest, then opens the listed
 * files again for copying. Walk takes visits from a stack; WalkFolder lists one folder, drops
 * exclusions and name clashes, and JudgeEntry sends the rest through Locate to AddFolder or
 * AddFile. A refusal adds a message and the walk goes on, whereas running out of handles ends it.
 * Files point to their folder by index into records, which grows but is not reordered, so OpenFile
 * can later compare folder and file with the identities noted here. Walk and OpenFile share one
 * chain of open folders, so a handle from it lasts until its next Open.
 */
#include "GameTree.h"

#include "ExclusionList.h"
#include "GameNames.h"

#include "manifest/SafePath.h"
#include "update/DecompressFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A list linked upwards and shared by sibling visits: a pending visit keeps its whole way up to
// GAME_DIR alive after the visits above it are gone.
struct GameTree::Ancestor {
    FileIdentity identity;
    std::shared_ptr<const Ancestor> parent;
};

// The relative path and the record's real path part ways below a link: with mods linked to
// data/mods, relativePath is "mods" while the record holds "data/mods".
struct GameTree::Visit {
    int record = 0; // index into records
    QString relativePath; // as the manifest lists it
    std::shared_ptr<const Ancestor> ancestors; // this folder, then up to GAME_DIR
};

struct GameTree::Entry {
    QString name;
    // The bytes as the file system gave them, passed unchanged to the calls that examine the
    // entry.
    QByteArray rawName;
    struct stat status; // of the entry itself, a link not followed
};

// The folder handle is borrowed, either from WalkFolder or from the chain, and is not closed
// through this struct.
struct GameTree::Target {
    int folder = -1; // a handle, valid while the entry is judged
    QByteArray name;
    QString realPath;
    struct stat status; // of the object itself, a link not followed
};

namespace {

// With O_NOFOLLOW a link in the last place makes the open fail with ELOOP or ENOTDIR, which the
// callers report as a change during publishing.
constexpr int OpenFlags = O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;

// In UTF-16 units, as Windows counts: a long path there holds 32,767 with the player's game
// folder in front of the relative path.
constexpr qsizetype MaxRelativePathLength = 32000;

// EMFILE is the limit of this process, ENFILE that of the whole system. Neither says anything
// about the folder at hand, so they must not end up as a refusal of it.
bool OutOfHandles(int error)
{
    return error == EMFILE || error == ENFILE;
}

FileIdentity IdentityOf(const struct stat &status)
{
    return FileIdentity {status.st_dev, status.st_ino};
}

// GAME_DIR is the empty path, so its entries get no leading slash: "" and "data" give "data",
// "data" and "a.pak" give "data/a.pak".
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
    // QString's own order goes by UTF-16 units and differs from byte order: U+1F600 starts with
    // the unit D83D and would come before U+FF01, but its UTF-8 form starts with F0 and belongs
    // after EF.
    std::sort(names->begin(), names->end(),
              [](const auto &a, const auto &b) { return a.first.toUtf8() < b.first.toUtf8(); });
    unrepresentable->sort();
    return true;
}

} // namespace

// Moves the chain to realPath, keeping the handles of the leading folders that both paths share.
// names, handles and path must describe the same folder at every exit, since the next call builds
// on them.
int GameTree::FolderChain::Open(const QString &realPath)
{
    // The walk mostly goes one folder down and the copy stays in one folder for its files:
    // then only the parts beyond the open way are looked at.
    QStringList rest;
    if (realPath != path) {
        if (path.isEmpty() || realPath.startsWith(path + QLatin1Char('/'))) {
            rest = realPath.mid(path.isEmpty() ? 0 : path.size() + 1).split(QLatin1Char('/'));
        } else {
            // Splitting an empty string gives one empty part, which would then be opened as a
            // name; GAME_DIR needs no parts at all.
            const QStringList parts
                = realPath.isEmpty() ? QStringList() : realPath.split(QLatin1Char('/'));
            // From "data/maps/a" to "data/sound", kept ends at 1: the handles of maps and a are
            // dropped, data stays open and only "sound" is left to open.
            qsizetype kept = 0;
            while (kept < parts.size() && kept < names.size() && parts.at(kept) == names.at(kept))
                ++kept;
            names.resize(kept);
            handles.resize(size_t(kept));
            path = names.join(QLatin1Char('/'));
            rest = parts.mid(kept);
        }
    }
    // Part by part from GAME_DIR, so that no link met on the way leads out of it.
    for (const QString &part : std::as_const(rest)) {
        const int parent = handles.empty() ? top.get() : handles.back().get();
        FileHandle next(
            openat(parent, QFile::encodeName(part).constData(), OpenFlags | O_DIRECTORY));
        if (!next.isOpen())
            return -1;
        // The chain advances after each successful open. If c fails in "a/b/c", the chain rests at
        // "a/b" and is still usable by the next call.
        names.append(part);
        handles.push_back(std::move(next));
        path = path.isEmpty() ? part : path + QLatin1Char('/') + part;
    }
    return handles.empty() ? top.get() : handles.back().get();
}

// Call it once per object: the first visit takes record 0 for GAME_DIR, and lists and counts are
// not cleared. It returns true even when entries were refused or the walk stopped early, so
// problems() and failure() must be read as well.
bool GameTree::Walk(const QString &gameDir, const ExclusionList &exclusionList)
{
    exclusions = &exclusionList;
    // Cleaning takes off a trailing slash, which Shown adds itself: "game/" becomes "game".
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
    chain.Reset(std::move(rootHandle));
    records.push_back(FolderRecord {QString(), IdentityOf(status)});
    recordIndex.insert(QString(), 0);
    // Depth first without recursion: a game of any depth needs no more stack than a flat one.
    std::vector<Visit> pending {
        Visit {0, QString(), std::make_shared<const Ancestor>(Ancestor {IdentityOf(status), {}})}};
    while (!pending.empty() && walkFailure.isEmpty() && !walkStopped) {
        // Moved out before the pop, because WalkFolder pushes onto the same vector and a reference
        // into it would not survive that.
        const Visit visit = std::move(pending.back());
        pending.pop_back();
        WalkFolder(visit, &pending);
    }
    return true;
}

// Reads errno, so it has to be called before anything else can overwrite the error. The parent saw
// a folder here, so ENOTDIR or ELOOP means that something else has taken its place.
void GameTree::FolderFailed(const QString &relativePath)
{
    if (OutOfHandles(errno)) {
        walkFailure
            = QStringLiteral("%1: cannot be opened: %2").arg(Shown(relativePath), ErrnoText());
        return;
    }
    Refuse(relativePath,
           errno == ENOTDIR || errno == ELOOP
               ? QStringLiteral("changed while it was being published")
               : QStringLiteral("is a folder that cannot be read: %1").arg(ErrnoText()));
}

void GameTree::WalkFolder(const Visit &visit, std::vector<Visit> *pending)
{
    // Added before the folder is opened, since AddFile appends to the last folder of the list. A
    // folder that then fails stays in the list without files.
    folderList.append(GameFolder {visit.relativePath, {}});
    // This reference is good only until records grows, which judging an entry can cause; it is not
    // used past the identity check.
    const FolderRecord &record = records[size_t(visit.record)];
    const int chained = chain.Open(record.realPath);
    // A handle of its own: locating a link's target moves the chain elsewhere.
    const FileHandle folder(chained < 0 ? -1 : fcntl(chained, F_DUPFD_CLOEXEC, 0));
    if (!folder.isOpen()) {
        FolderFailed(visit.relativePath);
        return;
    }
    struct stat status { };
    // The path may lead to another folder by now, for instance after a rename; device and inode
    // tell the two apart.
    if (::fstat(folder.get(), &status) != 0 || !(IdentityOf(status) == record.identity)) {
        Refuse(visit.relativePath, QStringLiteral("changed while it was being published"));
        return;
    }
    QList<QPair<QString, QByteArray>> names;
    QStringList unrepresentable;
    if (!ListFolder(folder.get(), &names, &unrepresentable)) {
        FolderFailed(visit.relativePath);
        return;
    }
    for (const QString &name : std::as_const(unrepresentable))
        Refuse(Joined(visit.relativePath, name),
               QStringLiteral("has a name that is not valid text in the file system's encoding"));

    // An excluded entry takes no key, because exclusions are tested first, but an entry refused by
    // JudgeEntry keeps its key. Of "Data.pak" and "data.pak" the first in byte order, "Data.pak",
    // holds the key and the second is refused.
    QHash<QString, QString> windowsNames; // folded name -> the name that took it first
    // Collected in name order and pushed in reverse, because Walk takes from the back: a, b, c are
    // pushed as c, b, a, so a and all below it are walked before b.
    QList<Visit> subfolders;
    for (const auto &[name, raw] : std::as_const(names)) {
        Entry entry {name, raw, {}};
        const QString relative = Joined(visit.relativePath, name);
        if (fstatat(folder.get(), raw.constData(), &entry.status, AT_SYMLINK_NOFOLLOW) != 0) {
            Refuse(relative, QStringLiteral("cannot be examined: %1").arg(ErrnoText()));
            continue;
        }
        // Tested before any other rule, so that an excluded entry with an unusable name causes no
        // message.
        if (exclusions->Excludes(relative, IsFolderEntry(folder.get(), entry)))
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
        JudgeEntry(visit, folder.get(), entry, &subfolders);
        if (!walkFailure.isEmpty())
            return;
    }

    // A folder's files come before its subfolders, which the manifest needs: no File element
    // can return to a folder's prefix once a subfolder has replaced it.
    for (auto subfolder = subfolders.rbegin(); subfolder != subfolders.rend(); ++subfolder)
        pending->push_back(std::move(*subfolder));
}

// The checks on name and path come first, as they need no access to the target. An entry gets at
// most one message, from the first check that it fails.
void GameTree::JudgeEntry(const Visit &visit, int folder, const Entry &entry,
                          QList<Visit> *subfolders)
{
    const QString relative = Joined(visit.relativePath, entry.name);
    const QString problem = NameProblem(entry.name);
    if (!problem.isEmpty()) {
        Refuse(relative, problem);
        return;
    }
    if (visit.relativePath.isEmpty() && IsShortNameShape(entry.name)) {
        Refuse(relative,
               QStringLiteral("has the shape of a Windows short name, which on a player's "
                              "Windows may stand for one of the updater's own files"));
        return;
    }
    // A path of 32,000 units passes and one of 32,001 is refused. The message shows the first 200,
    // enough to find the entry.
    if (relative.size() > MaxRelativePathLength) {
        Refuse(relative.left(200) + QStringLiteral("..."),
               QStringLiteral("has a path longer than the %1 characters that a player's Windows "
                              "can hold below the game folder")
                   .arg(MaxRelativePathLength));
        return;
    }
    Target target;
    // Locate has already recorded the refusal, or set walkFailure, when it returns false.
    if (!Locate(visit, folder, entry, relative, &target))
        return;
    if (S_ISDIR(target.status.st_mode))
        AddFolder(visit, entry, target, relative, subfolders);
    else if (S_ISREG(target.status.st_mode))
        AddFile(target, entry.name, relative);
    else
        Refuse(relative,
               QStringLiteral("is neither a file nor a folder (a device, a pipe or a socket)"));
}

// A plain entry is its own target, in the folder being walked. Its real path is built from the
// folder's record, not from the relative path, so that a file reached through a linked folder is
// later opened without passing the link.
bool GameTree::Locate(const Visit &visit, int folder, const Entry &entry, const QString &relative,
                      Target *target)
{
    if (S_ISLNK(entry.status.st_mode))
        return LocateLinkTarget(visit, entry, relative, target);
    *target = Target {folder, entry.rawName,
                      Joined(records[size_t(visit.record)].realPath, entry.name), entry.status};
    return true;
}

bool GameTree::LocateLinkTarget(const Visit &visit, const Entry &entry, const QString &relative,
                                Target *target)
{
    // Starts from the real path of the folder that holds the link, because a relative link counts
    // from there and not from the name under which the folder is published.
    const QString canonical
        = QFileInfo(root + QLatin1Char('/')
                    + Joined(records[size_t(visit.record)].realPath, entry.name))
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
    // GAME_DIR holds every link in the tree, and it has no name in a parent folder that the steps
    // below could open.
    if (canonical == root) {
        Refuse(relative, QStringLiteral("is a symbolic link to a folder that holds it"));
        return false;
    }
    // With root "/srv/game", the target "/srv/game/data/a" loses 10 characters and leaves
    // "data/a". The root "/" already ends in the slash that is to be cut.
    const QString realPath
        = canonical.mid(root.endsWith(QLatin1Char('/')) ? root.size() : root.size() + 1);
    const QString parentPath = realPath.contains(QLatin1Char('/'))
        ? realPath.left(realPath.lastIndexOf(QLatin1Char('/')))
        : QString();
    // Stays valid until the chain moves again, so the target has to be dealt with before the next
    // link is located.
    const int folder = chain.Open(parentPath);
    const QByteArray name = QFile::encodeName(realPath.section(QLatin1Char('/'), -1));
    *target = Target {folder, name, realPath, {}};
    if (folder < 0 && OutOfHandles(errno)) {
        walkFailure = QStringLiteral("%1: cannot be opened: %2").arg(Shown(relative), ErrnoText());
        return false;
    }
    if (folder < 0
        || fstatat(folder, name.constData(), &target->status, AT_SYMLINK_NOFOLLOW) != 0) {
        Refuse(relative,
               folder < 0 && (errno == ENOTDIR || errno == ELOOP)
                   ? QStringLiteral("changed while it was being published")
                   : QStringLiteral("is a symbolic link whose target cannot be opened: %1")
                         .arg(ErrnoText()));
        return false;
    }
    // A canonical path holds no links, so a link found here was put in place after the path was
    // resolved.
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

// The walk never enters an excluded folder, but a link can land in the middle of one, so the
// folders above the target are tested too: for "a/b/c.pak" the whole path, then "a", then "a/b".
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

// Takes in a folder for a later visit after the checks that keep the walk finite. A repeat on the
// way up is found by identity, since a link gives the same folder a different relative path.
void GameTree::AddFolder(const Visit &visit, const Entry &entry, const Target &target,
                         const QString &relative, QList<Visit> *subfolders)
{
    const FileIdentity identity = IdentityOf(target.status);
    for (const Ancestor *up = visit.ancestors.get(); up; up = up->parent.get()) {
        if (up->identity == identity) {
            Refuse(relative, QStringLiteral("is a symbolic link to a folder that holds it"));
            return;
        }
    }
    // Counts entries through links alone: a folder may still be published once under its own path
    // and once through a link.
    if (S_ISLNK(entry.status.st_mode)) {
        const QPair<quint64, quint64> key {quint64(identity.device), quint64(identity.inode)};
        if (enteredByLink.contains(key)) {
            Refuse(relative,
                   QStringLiteral("is a symbolic link to a folder that another link publishes "
                                  "already"));
            return;
        }
        enteredByLink.insert(key);
    }
    // Every folder's path is written whole in the manifest: far past what the updater unpacks,
    // the walk would only fill memory.
    folderPathChars += relative.size();
    // The sum covers the whole walk: "a", "a/b" and "a/b/c" add 1 + 3 + 5 = 9. A UTF-16 unit takes
    // at least one byte in UTF-8, so the paths fill no less than this sum.
    if (folderPathChars > ManifestSizeLimit) {
        Refuse(relative.left(200) + QStringLiteral("..."),
               QStringLiteral("lies where the paths of the folders alone make a manifest larger "
                              "than the %1 bytes that the updater unpacks")
                   .arg(ManifestSizeLimit));
        // Walk looks at this between folders, so the remaining entries of the current folder are
        // still judged.
        walkStopped = true;
        return;
    }
    // Opened when it is walked, and compared with what was seen here; its files find the
    // record by its real path.
    const auto found = recordIndex.constFind(target.realPath);
    int record = found == recordIndex.constEnd() ? -1 : found.value();
    // The same real path with another identity gets a new record instead of an overwritten one:
    // files listed earlier keep their index and the identity that they were seen with.
    if (record < 0 || !(records[size_t(record)].identity == identity)) {
        record = int(records.size());
        records.push_back(FolderRecord {target.realPath, identity});
        recordIndex.insert(target.realPath, record);
    }
    subfolders->append(Visit {
        record, relative, std::make_shared<const Ancestor>(Ancestor {identity, visit.ancestors})});
}

// Finds the record of a file's folder. The folder being walked has one already; a link to a file
// may lead to a folder not met yet, whose record is then made from the open handle. AddFolder
// reuses it if the identity still matches. Gives -1 with errno when the handle cannot be examined.
int GameTree::RecordOf(const QString &realPath, int handle)
{
    const auto found = recordIndex.constFind(realPath);
    if (found != recordIndex.constEnd())
        return found.value();
    struct stat status { };
    if (::fstat(handle, &status) != 0)
        return -1;
    records.push_back(FolderRecord {realPath, IdentityOf(status)});
    recordIndex.insert(realPath, int(records.size() - 1));
    return int(records.size() - 1);
}

void GameTree::AddFile(const Target &target, const QString &name, const QString &relative)
{
    // Tested in the form with backslashes, which is how the manifest writes folder paths.
    if (!IsSafeRelativePath(QString(relative).replace(QLatin1Char('/'), QLatin1Char('\\')))) {
        Refuse(relative, QStringLiteral("has a path that the updater refuses"));
        return;
    }
    // Checked now so that every unreadable file is named before anything is written; the file
    // itself is opened once, when it is copied.
    if (faccessat(target.folder, target.name.constData(), R_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW)
        != 0) {
        Refuse(relative, QStringLiteral("cannot be read: %1").arg(ErrnoText()));
        return;
    }
    // "data/maps/a.pak" gives "data/maps"; "a.pak" gives the empty path, which is GAME_DIR's
    // record.
    const QString folderPath = target.realPath.contains(QLatin1Char('/'))
        ? target.realPath.left(target.realPath.lastIndexOf(QLatin1Char('/')))
        : QString();
    const int folder = RecordOf(folderPath, target.folder);
    if (folder < 0) {
        Refuse(relative, QStringLiteral("cannot be examined: %1").arg(ErrnoText()));
        return;
    }
    // The last folder is the one being walked, as subfolders wait until it is done. For a link,
    // name is the published name and target.name the one to open, so the two can differ.
    folderList.last().files.append(GameFile {name,
                                             Shown(relative),
                                             folder,
                                             target.name,
                                             IdentityOf(target.status),
                                             target.status.st_size,
                                             {}});
    ++files;
    bytes += target.status.st_size;
}

// Moves the shared chain although it is const, so two threads must not call it on one tree at the
// same time. On failure the returned handle is not open and errorString is set.
FileHandle GameTree::OpenFile(const GameFile &file, QString *errorString) const
{
    const FolderRecord &record = records[size_t(file.folder)];
    const int folder = chain.Open(record.realPath);
    struct stat status { };
    if (folder < 0 || ::fstat(folder, &status) != 0 || !(IdentityOf(status) == record.identity)) {
        *errorString = folder < 0 && errno != ENOTDIR && errno != ELOOP
            ? QStringLiteral("%1: cannot be read: %2").arg(file.shownPath, ErrnoText())
            : QStringLiteral("%1: changed while it was being published").arg(file.shownPath);
        return {};
    }
    // No waiting on a pipe that took the file's place: the check below refuses it.
    FileHandle handle(openat(folder, file.openName.constData(), OpenFlags | O_NONBLOCK));
    if (!handle.isOpen()) {
        *errorString = errno == ELOOP
            ? QStringLiteral("%1: changed while it was being published").arg(file.shownPath)
            : QStringLiteral("%1: cannot be read: %2").arg(file.shownPath, ErrnoText());
        return {};
    }
    // The handle itself is examined, not the path, so what was checked is what will be read.
    // Another file under the same name has a different identity and is refused.
    if (::fstat(handle.get(), &status) != 0 || !S_ISREG(status.st_mode)
        || !(IdentityOf(status) == file.identity)) {
        *errorString
            = QStringLiteral("%1: changed while it was being published").arg(file.shownPath);
        return {};
    }
    // O_NONBLOCK was needed for the open alone; the caller gets an ordinary blocking handle.
    fcntl(handle.get(), F_SETFL, fcntl(handle.get(), F_GETFL) & ~O_NONBLOCK);
    return handle;
}

// A link that leads nowhere counts as no folder here; unless it is excluded, LocateLinkTarget
// refuses it later.
bool GameTree::IsFolderEntry(int folder, const Entry &entry) const
{
    if (!S_ISLNK(entry.status.st_mode))
        return S_ISDIR(entry.status.st_mode);
    // Only for the exclusions ("cache/" leaves out a link to a folder too); nothing is opened.
    struct stat target { };
    return fstatat(folder, entry.rawName.constData(), &target, 0) == 0 && S_ISDIR(target.st_mode);
}

// The slash keeps "/srv/game2" from passing as inside "/srv/game". The last case is for the root
// "/", where adding a slash would give "//" and match nothing.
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
