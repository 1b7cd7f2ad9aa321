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
constexpr int FolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool RemoveContents(int folder)
{
    QList<QByteArray> names;
    if (!FolderNames(folder, &names))
        return false;
    bool removed = true;
    for (const QByteArray &name : std::as_const(names)) {
        if (unlinkat(folder, name.constData(), 0) == 0)
            continue;
        const FileHandle inner(openat(folder, name.constData(), FolderFlags));
        removed = inner.isOpen() && RemoveContents(inner.get())
            && unlinkat(folder, name.constData(), AT_REMOVEDIR) == 0 && removed;
    }
    return removed;
}

} // namespace

bool RemoveTree(const QString &path)
{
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
        return (errno == ELOOP || errno == ENOTDIR)
            && unlinkat(parent, encoded.constData(), 0) == 0;
    }
    return RemoveContents(folder.get()) && unlinkat(parent, encoded.constData(), AT_REMOVEDIR) == 0;
}

StagingTree::~StagingTree()
{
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
    QString prefix = where.fileName();
    if (prefix.endsWith(QLatin1String("XXXXXX")))
        prefix.chop(6);
    return Create(parent.get(), where.path(), prefix, errorString);
}

bool StagingTree::Create(int parent, const QString &shownParent, const QString &prefix,
                         QString *errorString)
{
    parentHandle.Reset(fcntl(parent, F_DUPFD_CLOEXEC, 0));
    FileHandle handle;
    for (int attempt = 0; attempt < 100 && parentHandle.isOpen(); ++attempt) {
        const QString name = prefix + QString::number(QRandomGenerator::global()->generate64(), 36);
        const QByteArray encoded = QFile::encodeName(name);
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
    heldFolders.insert(QString(), 0);
    return true;
}

int StagingTree::Folder(const QString &relativePath, QString *errorString)
{
    if (heldFolders.contains(relativePath))
        return heldFolders.value(relativePath);
    const qsizetype slash = relativePath.lastIndexOf(QLatin1Char('/'));
    const int parent = Folder(slash < 0 ? QString() : relativePath.left(slash), errorString);
    if (parent < 0)
        return -1;
    const QByteArray name = QFile::encodeName(relativePath.mid(slash + 1));
    const int parentHandle = handles[size_t(parent)].get();
    if (mkdirat(parentHandle, name.constData(), FolderMode) != 0) {
        *errorString = QStringLiteral("%1/%2: cannot be created: %3")
                           .arg(folderPath, relativePath, ErrnoText());
        return -1;
    }
    FileHandle handle(openat(parentHandle, name.constData(), FolderFlags));
    if (!handle.isOpen() || fchmod(handle.get(), FolderMode) != 0) {
        *errorString = QStringLiteral("%1/%2: cannot be opened: %3")
                           .arg(folderPath, relativePath, ErrnoText());
        return -1;
    }
    handles.push_back(std::move(handle));
    heldFolders.insert(relativePath, int(handles.size() - 1));
    return int(handles.size() - 1);
}

FileHandle StagingTree::CreateFile(const QString &relativePath, QString *errorString)
{
    const qsizetype slash = relativePath.lastIndexOf(QLatin1Char('/'));
    const int folder = Folder(slash < 0 ? QString() : relativePath.left(slash), errorString);
    if (folder < 0)
        return {};
    FileHandle file(openat(handles[size_t(folder)].get(),
                           QFile::encodeName(relativePath.mid(slash + 1)).constData(),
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
    if (!WriteAll(file.get(), bytes.constData(), bytes.size())) {
        *errorString = QStringLiteral("%1/%2: writing failed: %3")
                           .arg(folderPath, relativePath, ErrnoText());
        return false;
    }
    return true;
}
