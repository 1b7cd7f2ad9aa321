#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class ExclusionList;

struct GameFile {
    QString name;
    QString sourcePath; // where the bytes are read from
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

private:
    void WalkFolder(const QString &path, const QString &relativePath, QStringList ancestors);
    bool Inside(const QString &canonicalPath) const;
    void Refuse(const QString &relativePath, const QString &why);

    const ExclusionList *exclusions = nullptr;
    QString root; // canonical path of GAME_DIR
    QString shownRoot; // GAME_DIR as the operator wrote it, for messages
    QList<GameFolder> folderList;
    QStringList problemList;
    int files = 0;
    qint64 bytes = 0;
};
