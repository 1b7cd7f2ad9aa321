#pragma once

#include "FileHandle.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <vector>

// The hidden folder in MIRROR_DIR where a publication is built before it is moved into place.
//
// Others may write MIRROR_DIR and so rename the folder away or put a link in its place while
// it is built. Everything in it is therefore made from the handle of the folder created, never
// by path, without following links and never over an existing entry: files 0644 and folders
// 0755 from the start, for a server that reads them as another user. Only the final move uses
// the parent's handle.
class StagingTree {
public:
    StagingTree() = default;
    StagingTree(const StagingTree &) = delete;
    StagingTree &operator=(const StagingTree &) = delete;
    // Removes the folder unless Keep() was called.
    ~StagingTree();

    // Creates the folder, hidden, in the folder behind parent (shownParent in messages): its
    // name is prefix followed by random letters.
    bool Create(int parent, const QString &shownParent, const QString &prefix,
                QString *errorString);
    // The same in the folder of a path ending in XXXXXX, reached as the path says.
    bool Create(const QString &pathTemplate, QString *errorString);
    QString path() const { return folderPath; }
    QString name() const { return folderName; }

    // A new empty file at a slash-separated path below the folder, its folders made as needed.
    FileHandle CreateFile(const QString &relativePath, QString *errorString);
    bool WriteFile(const QString &relativePath, const QByteArray &bytes, QString *errorString);
    // The folder itself has been moved into place; it stays.
    void Keep() { kept = true; }

private:
    // The handle of a folder below it, made when new; -1 with a message.
    int Folder(const QString &relativePath, QString *errorString);

    FileHandle parentHandle;
    QString folderPath; // for messages
    QString folderName;
    bool kept = false;
    std::vector<FileHandle> handles; // the folder's own, then those on the way to the last used
    QStringList chainNames; // the names of that way
    QHash<QString, QPair<quint64, quint64>> madeFolders; // relative path -> device and inode
};

// Removes a folder with everything in it, or the file or link at the path, never following a
// link: whatever someone else may have put there is removed itself, never what it leads to.
bool RemoveTree(const QString &path);
// The same for the entry of that name in the folder behind the handle.
bool RemoveTreeAt(int folder, const QString &name);
