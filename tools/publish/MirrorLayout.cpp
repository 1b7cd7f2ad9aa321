/*
 * Checks the two URL paths of a publication and derives from them the folders and names used on
 * disk. Set must succeed first: the accessors split the stored strings without checks, relying on
 * a leading slash, no final slash and no empty parts. They work on text alone; ResolvedPath is
 * what consults the disk, when Set stores the mirror folder.
 */
#include "MirrorLayout.h"

#include "GameNames.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace {

// The updater appends the URL paths of config.ini to the server URL as they stand and lets the
// URL parser (in its tolerant mode) encode them; only the game files' own paths are encoded
// segment by segment. A part that does not survive that ("#" starts a fragment, "%41" is read
// as an escape) would lead the updater elsewhere.
bool SurvivesTolerantUrl(const QString &part)
{
    // For example, "a#b" parses to the path "/a" and "%41" decodes to "/A"; neither equals the
    // text that went in, so both are rejected.
    const QString path = QLatin1Char('/') + part;
    const QUrl url(QLatin1String("http://127.0.0.1") + path, QUrl::TolerantMode);
    return url.isValid() && url.path(QUrl::FullyDecoded) == path;
}

} // namespace

QString UrlPathProblem(const QString &path, bool mayBeEmpty)
{
    if (path.isEmpty())
        return mayBeEmpty ? QString() : QStringLiteral("must not be empty");
    if (!path.startsWith(QLatin1Char('/')))
        return QStringLiteral("must start with '/'");
    if (path.endsWith(QLatin1Char('/')))
        return QStringLiteral("must not end with '/'");
    // Dropping the leading slash first keeps split from yielding an empty first part:
    // "/update/files" gives "update" and "files", while "/a//b" still shows its empty middle part.
    const QStringList parts = path.mid(1).split(QLatin1Char('/'));
    for (const QString &part : parts) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return QStringLiteral("must not hold an empty, '.' or '..' part");
        const QString problem = NameProblem(part);
        if (!problem.isEmpty())
            return QStringLiteral("has a part that %1").arg(problem);
        if (!SurvivesTolerantUrl(part))
            return QStringLiteral("has a part that the updater's URL would read otherwise: "
                                  "'#' and '%' followed by two hexadecimal digits");
    }
    return {};
}

QString ResolvedPath(const QString &path)
{
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString rest;
    // Moves missing names from the end of existing to the front of rest until something exists.
    // With /srv/link pointing to /data, "/srv/link/new/x" leaves existing "/srv/link" and rest
    // "new/x", and the result is "/data/new/x". The root is its own parent, which ends the loop.
    while (!QFileInfo::exists(existing)) {
        const QFileInfo info(existing);
        rest = rest.isEmpty() ? info.fileName() : info.fileName() + QLatin1Char('/') + rest;
        const QString parent = info.path();
        if (parent == existing)
            break;
        existing = parent;
    }
    QString resolved = QFileInfo(existing).canonicalFilePath();
    // canonicalFilePath is empty for a path that does not exist.
    if (resolved.isEmpty())
        resolved = existing;
    if (rest.isEmpty())
        return resolved;
    return QDir::cleanPath(resolved + QLatin1Char('/') + rest);
}

bool IsWithin(const QString &path, const QString &folder)
{
    if (path == folder)
        return true;
    // The slash makes the match end at a whole part: "/srv/mirror2" is not within "/srv/mirror".
    // The root already ends in one.
    return path.startsWith(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'));
}

bool MirrorLayout::Set(const QString &mirrorDir, const QString &manifest, const QString &files,
                       QString *error)
{
    QString problem = UrlPathProblem(manifest, false);
    if (!problem.isEmpty()) {
        *error = QStringLiteral("the manifest path '%1' %2").arg(manifest, problem);
        return false;
    }
    problem = UrlPathProblem(files, true);
    if (!problem.isEmpty()) {
        *error = QStringLiteral("the files path '%1' %2").arg(files, problem);
        return false;
    }
    // The manifest is a file, so it cannot also be a folder holding the files. The reverse, a
    // manifest inside the files folder, is allowed; manifestBelowFiles reports it.
    if (files == manifest || IsWithin(files, manifest)) {
        *error = QStringLiteral("the files path '%1' cannot lie at or below the manifest '%2'")
                     .arg(files, manifest);
        return false;
    }
    // The members change only after every check has passed, so a refused call leaves the previous
    // layout intact.
    mirror = ResolvedPath(mirrorDir);
    if (mirror.endsWith(QLatin1Char('/')))
        mirror.chop(1);
    manifestUrlPath = manifest;
    filesUrlPath = files;
    return true;
}

QStringList MirrorLayout::manifestFolderParts() const
{
    QStringList parts = manifestUrlPath.mid(1).split(QLatin1Char('/'));
    parts.removeLast(); // the file name
    return parts;
}

QString MirrorLayout::manifestName() const
{
    return manifestUrlPath.section(QLatin1Char('/'), -1);
}

QStringList MirrorLayout::replacedParts() const
{
    const QStringList manifestFolder = manifestFolderParts();
    // Splitting an empty string would give one empty part rather than none, hence the separate
    // case.
    const QStringList filesFolderParts
        = filesUrlPath.isEmpty() ? QStringList() : filesUrlPath.mid(1).split(QLatin1Char('/'));
    QStringList parts;
    // Collects the common leading parts. The default paths compare "update" with "update", "files"
    // and give "update"; "/a/m" and "/b/f" give nothing.
    for (qsizetype i = 0; i < manifestFolder.size() && i < filesFolderParts.size(); ++i) {
        if (manifestFolder.at(i) != filesFolderParts.at(i))
            break;
        parts.append(manifestFolder.at(i));
    }
    return parts;
}

QString MirrorLayout::replacedFolder() const
{
    const QStringList parts = replacedParts();
    return parts.isEmpty() ? mirror : mirror + QLatin1Char('/') + parts.join(QLatin1Char('/'));
}

QString MirrorLayout::manifestBelowFiles() const
{
    // With an empty files path the prefix is "/", so any manifest counts as inside and its path
    // comes back without the leading slash.
    const QString prefix = filesUrlPath + QLatin1Char('/');
    return manifestUrlPath.startsWith(prefix) ? manifestUrlPath.mid(prefix.size()) : QString();
}
