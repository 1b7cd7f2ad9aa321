#pragma once

#include <QString>
#include <QStringList>

// Where a publication lands in MIRROR_DIR. The URL paths are those of config.ini
// (RelativePathMajFile, RelativePathFiles); a plain HTTP server whose document root is
// MIRROR_DIR serves the manifest at MIRROR_DIR + manifest path and each game file at
// MIRROR_DIR + files path + "/" + its relative path.
class MirrorLayout {
public:
    static QString DefaultManifestPath() { return QStringLiteral("/update/updatefile.comp"); }
    static QString DefaultFilesPath() { return QStringLiteral("/update/files"); }

    // False with a message when a path cannot be used.
    bool Set(const QString &mirrorDir, const QString &manifestPath, const QString &filesPath,
             QString *error);

    QString mirrorDir() const { return mirror; }
    QString manifestPath() const { return manifestUrlPath; }
    QString filesPath() const { return filesUrlPath; }
    QString manifestFile() const { return mirror + manifestUrlPath; }
    QString filesFolder() const { return mirror + filesUrlPath; }

    // The deepest folder that holds both the manifest and the files: a publication replaces
    // it whole (MIRROR_DIR/update by default); everything else in MIRROR_DIR stays. MIRROR_DIR
    // itself when the two paths share no folder, which a publication of the files refuses.
    QString replacedFolder() const;
    // Its parts below MIRROR_DIR; empty when it is MIRROR_DIR itself.
    QStringList replacedParts() const;
    // The folders of the manifest below MIRROR_DIR, and its file name.
    QStringList manifestFolderParts() const;
    QString manifestName() const;

    // When the manifest lies inside the files folder: its path below that folder, else empty.
    QString manifestBelowFiles() const;

private:
    QString mirror; // absolute, clean, no final slash
    QString manifestUrlPath;
    QString filesUrlPath;
};

// Why a URL path of config.ini cannot be used, or empty. An empty path is allowed only where
// mayBeEmpty says so (the files then lie at the top of the mirror).
QString UrlPathProblem(const QString &path, bool mayBeEmpty);

// The absolute form of a path whose last parts may not exist yet, with every symbolic link of
// the part that exists resolved, so that two such paths can be compared.
QString ResolvedPath(const QString &path);

// True when path is folder itself or lies below it (both resolved).
bool IsWithin(const QString &path, const QString &folder);
