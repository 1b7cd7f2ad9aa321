#pragma once

#include "FileHandle.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <vector>

class ExclusionList;
struct stat;

// Which file system object an entry is: two entries with the same identity are one object.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity &other) const
    {
        return device == other.device && inode == other.inode;
    }
};

struct GameFile {
    QString name;
    QString shownPath; // GAME_DIR/relative path, for messages
    int folder = 0; // the held folder handle to open the file from (GameTree::OpenFile)
    QByteArray openName; // its name in that folder: its own, or the last part of a link's target
    FileIdentity identity; // as the walk saw it
    qint64 size = 0; // as the walk saw it; the publisher records what it actually read
    QString key; // 40 upper-case hexadecimal digits, filled in by the publisher
};

struct GameFolder {
    QString relativePath; // slash-separated below GAME_DIR; empty for GAME_DIR itself
    QList<GameFile> files;
};

// The files of a game directory as the manifest lists them: GAME_DIR itself first, then every
// folder depth first, the names of each folder in the byte order of their UTF-8 form, so that
// the same directory always gives the same manifest.
//
// Someone else may change the game directory while it is published. Every folder is opened
// once, from its parent's handle, without following a link, and held open; every file is
// opened once, later, from its folder's handle (OpenFile), and must still be the object that
// the walk saw. A link inside GAME_DIR is published as what it points to: its target is found
// by path, then opened part by part from GAME_DIR's handle without following any further link.
//
// The walk refuses everything that the updater could not take back and collects one message
// per refused entry; a refused folder is not entered.
class GameTree {
public:
    // False when gameDir cannot be walked at all; refusals are in problems().
    bool Walk(const QString &gameDir, const ExclusionList &exclusions);

    const QList<GameFolder> &folders() const { return folderList; }
    QList<GameFolder> &folders() { return folderList; }
    const QStringList &problems() const { return problemList; }
    int fileCount() const { return files; }
    qint64 byteCount() const { return bytes; }

    // The file opened for reading from its folder's handle; not open, with a message, when it
    // cannot be opened or is no longer the regular file that the walk saw.
    FileHandle OpenFile(const GameFile &file, QString *errorString) const;

private:
    struct Visit; // a folder being walked
    struct Entry; // one name of a folder, as listed
    struct Target; // what an entry stands for: a folder handle and a name in it

    void WalkFolder(const Visit &visit);
    void JudgeEntry(const Visit &visit, const Entry &entry, QList<Visit> *subfolders);
    bool Locate(const Visit &visit, const Entry &entry, const QString &relative, Target *target);
    bool LocateLinkTarget(const Visit &visit, const Entry &entry, const QString &relative,
                          Target *target);
    void AddFolder(const Visit &visit, const Target &target, const QString &relative,
                   QList<Visit> *subfolders);
    void AddFile(const Target &target, const QString &name, const QString &relative);
    int FolderHandle(const QString &realPath, QString *errorString);
    bool Inside(const QString &canonicalPath) const;
    // True when the entry at a real path below GAME_DIR, or a folder that holds it, is excluded.
    bool ExcludedAt(const QString &realPath, bool isFolder) const;
    bool IsFolderEntry(const Visit &visit, const Entry &entry) const;
    void Refuse(const QString &relativePath, const QString &why);
    QString Shown(const QString &relativePath) const;

    const ExclusionList *exclusions = nullptr;
    QString root; // canonical path of GAME_DIR
    QString shownRoot; // GAME_DIR as the operator wrote it, for messages
    std::vector<FileHandle> handles; // held folder handles; GAME_DIR's first
    QHash<QString, int> heldFolders; // real path below GAME_DIR -> index into handles
    QList<GameFolder> folderList;
    QStringList problemList;
    int files = 0;
    qint64 bytes = 0;
};
