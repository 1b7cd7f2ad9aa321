#include "GameTree.h"

#include "ExclusionList.h"
#include "GameNames.h"

#include "manifest/SafePath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <dirent.h>
#endif

namespace {

// Names of the folder that Qt cannot represent (bytes that are not valid in the file system's
// encoding). Qt's listing leaves them out without a word, so the game would be published
// without them; they are shown with U+FFFD in their place.
QStringList UnrepresentableNames(const QString &path)
{
    QStringList names;
#ifdef Q_OS_UNIX
    DIR *dir = opendir(QFile::encodeName(path).constData());
    if (!dir)
        return names;
    while (const dirent *entry = readdir(dir)) {
        const QByteArray raw(entry->d_name);
        if (raw != "." && raw != ".." && QFile::encodeName(QFile::decodeName(raw)) != raw)
            names.append(QString::fromUtf8(raw));
    }
    closedir(dir);
    names.sort();
#else
    Q_UNUSED(path);
#endif
    return names;
}

} // namespace

bool GameTree::Walk(const QString &gameDir, const ExclusionList &exclusionList)
{
    exclusions = &exclusionList;
    shownRoot = QDir::cleanPath(gameDir);
    root = QFileInfo(gameDir).canonicalFilePath();
    if (root.isEmpty() || !QFileInfo(root).isDir())
        return false;
    WalkFolder(root, QString(), {root});
    return true;
}

void GameTree::WalkFolder(const QString &path, const QString &relativePath, QStringList ancestors)
{
    const qsizetype folderIndex = folderList.size();
    folderList.append(GameFolder {relativePath, {}});

    const QDir dir(path);
    if (!dir.isReadable()) {
        Refuse(relativePath, QStringLiteral("is a folder that cannot be read"));
        return;
    }
    QFileInfoList entries = dir.entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    std::sort(entries.begin(), entries.end(), [](const QFileInfo &a, const QFileInfo &b) {
        return a.fileName().toUtf8() < b.fileName().toUtf8();
    });

    for (const QString &name : UnrepresentableNames(path)) {
        Refuse(relativePath.isEmpty() ? name : relativePath + QLatin1Char('/') + name,
               QStringLiteral("has a name that is not valid text in the file system's encoding"));
    }

    QHash<QString, QString> windowsNames; // folded name -> the name that took it first
    QList<QPair<QString, QString>> subfolders; // where to read it, its relative path
    for (const QFileInfo &entry : std::as_const(entries)) {
        const QString name = entry.fileName();
        const QString relative
            = relativePath.isEmpty() ? name : relativePath + QLatin1Char('/') + name;
        const bool isFolder = entry.isDir();
        if (exclusions->Excludes(relative, isFolder))
            continue;

        const QString problem = NameProblem(name);
        if (!problem.isEmpty()) {
            Refuse(relative, problem);
            continue;
        }
        const QString windowsName = WindowsNameKey(name);
        if (windowsNames.contains(windowsName)) {
            Refuse(relative,
                   QStringLiteral("differs from '%1' only in letter case: Windows "
                                  "takes both for the same file")
                       .arg(windowsNames.value(windowsName)));
            continue;
        }
        windowsNames.insert(windowsName, name);

        QString source = entry.absoluteFilePath();
        if (entry.isSymbolicLink()) {
            const QString target = entry.canonicalFilePath();
            if (target.isEmpty()) {
                Refuse(relative, QStringLiteral("is a symbolic link that leads nowhere"));
                continue;
            }
            if (!Inside(target)) {
                Refuse(relative,
                       QStringLiteral("is a symbolic link that leads outside GAME_DIR, to %1")
                           .arg(target));
                continue;
            }
            source = target;
        }

        if (isFolder) {
            const QString canonical = entry.canonicalFilePath();
            if (ancestors.contains(canonical)) {
                Refuse(relative, QStringLiteral("is a symbolic link to a folder that holds it"));
                continue;
            }
            subfolders.append({canonical, relative});
        } else if (entry.isFile()) {
            if (!IsSafeRelativePath(
                    QString(relative).replace(QLatin1Char('/'), QLatin1Char('\\')))) {
                Refuse(relative, QStringLiteral("has a path that the updater refuses"));
                continue;
            }
            QFile file(source);
            if (!file.open(QIODevice::ReadOnly)) {
                Refuse(relative, QStringLiteral("cannot be read: %1").arg(file.errorString()));
                continue;
            }
            folderList[folderIndex].files.append(GameFile {name, source, file.size(), {}});
            ++files;
            bytes += file.size();
        } else {
            Refuse(relative,
                   QStringLiteral("is neither a file nor a folder (a device, a pipe "
                                  "or a socket)"));
        }
    }

    // A folder's files come before its subfolders, which the manifest needs: no File element
    // can return to a folder's prefix once a subfolder has replaced it.
    for (const auto &[canonical, relative] : std::as_const(subfolders))
        WalkFolder(canonical, relative, ancestors + QStringList {canonical});
}

bool GameTree::Inside(const QString &canonicalPath) const
{
    return canonicalPath == root || canonicalPath.startsWith(root + QLatin1Char('/'))
        || (root.endsWith(QLatin1Char('/')) && canonicalPath.startsWith(root));
}

void GameTree::Refuse(const QString &relativePath, const QString &why)
{
    const QString shown
        = relativePath.isEmpty() ? shownRoot : shownRoot + QLatin1Char('/') + relativePath;
    problemList.append(QStringLiteral("%1: %2").arg(shown, why));
}
