#pragma once

#include "FileHandle.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <memory>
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
    int folder = 0; // the folder to open the file from (GameTree::OpenFile)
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
// from its parent's handle without following a link, and must still be the folder that its
// parent listed; only the folders on the way to the one being walked stay open, so a tree of
// any width or depth needs few handles. Every file is opened once, later, from its folder's
// handle (OpenFile), reopened the same way, and both must still be the objects that the walk
// saw. A link inside GAME_DIR is published as what it points to: its target is found by path,
// then opened part by part from GAME_DIR's handle without following any further link; each
// real folder is entered through a link at most once, so links between folders cannot make
// the walk grow without bound.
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
    // Why the walk stopped short for a reason of this system, not of the game (no handles
    // left); empty when it did not.
    QString failure() const { return walkFailure; }
    int fileCount() const { return files; }
    qint64 byteCount() const { return bytes; }

    // The file opened for reading from its folder's handle; not open, with a message, when it
    // cannot be opened or is no longer the regular file that the walk saw.
    FileHandle OpenFile(const GameFile &file, QString *errorString) const;

private:
    struct Ancestor; // a folder on the way from GAME_DIR, for links that lead back up
    struct Visit; // a folder to be walked
    struct Entry; // one name of a folder, as listed
    struct Target; // what an entry stands for: a folder handle and a name in it
    struct FolderRecord {
        QString realPath; // below GAME_DIR, links resolved
        FileIdentity identity;
    };
    // The open folders from GAME_DIR down to the last one asked for.
    class FolderChain {
    public:
        void Reset(FileHandle root) { top = std::move(root); }
        // The handle of the folder at a real path, valid until the next call; -1 with errno.
        int Open(const QString &realPath);

    private:
        FileHandle top;
        QString path; // the names joined
        QStringList names;
        std::vector<FileHandle> handles;
    };

    void WalkFolder(const Visit &visit, std::vector<Visit> *pending);
    void JudgeEntry(const Visit &visit, int folder, const Entry &entry, QList<Visit> *subfolders);
    bool Locate(const Visit &visit, int folder, const Entry &entry, const QString &relative,
                Target *target);
    bool LocateLinkTarget(const Visit &visit, const Entry &entry, const QString &relative,
                          Target *target);
    void AddFolder(const Visit &visit, const Entry &entry, const Target &target,
                   const QString &relative, QList<Visit> *subfolders);
    void AddFile(const Target &target, const QString &name, const QString &relative);
    int RecordOf(const QString &realPath, int handle);
    bool Inside(const QString &canonicalPath) const;
    // True when the entry at a real path below GAME_DIR, or a folder that holds it, is excluded.
    bool ExcludedAt(const QString &realPath, bool isFolder) const;
    bool IsFolderEntry(int folder, const Entry &entry) const;
    void Refuse(const QString &relativePath, const QString &why);
    // A folder that cannot be opened: refused, or the end of the walk when handles ran out.
    void FolderFailed(const QString &relativePath);
    QString Shown(const QString &relativePath) const;

    const ExclusionList *exclusions = nullptr;
    QString root; // canonical path of GAME_DIR
    QString shownRoot; // GAME_DIR as the operator wrote it, for messages
    mutable FolderChain chain;
    std::vector<FolderRecord> records; // GAME_DIR's first
    QHash<QString, int> recordIndex; // real path -> index into records
    QSet<QPair<quint64, quint64>>
        enteredByLink; // device and inode of real folders entered through a link
    QList<GameFolder> folderList;
    QStringList problemList;
    QString walkFailure;
    bool walkStopped = false; // refused past any use of going on
    qint64 folderPathChars = 0;
    int files = 0;
    qint64 bytes = 0;
};
