#pragma once

#include "FileHandle.h"
#include "MirrorLayout.h"

#include <QDateTime>
#include <QString>

class BlockMapWriter;
class GameTree;
class ProgressBar;
class StagingTree;
struct GameFile;
struct SigningKey;

// Writes a publication: every game file copied below the files folder and updatefile.comp at
// the manifest path, both hashed on the way by the updater's own SHA-1. The new tree is built
// in a hidden sibling of the folder it replaces and moved into place when complete, so a
// server never shows a half-written mirror, and a failure leaves MIRROR_DIR as it was.
class MirrorPublisher {
public:
    MirrorPublisher(const MirrorLayout &layout, ProgressBar &progress);

    // Publishes files and manifest; false with errorString() on failure.
    bool Publish(GameTree &tree);
    // Writes only the manifest (the files reach the server some other way); it replaces the
    // old manifest in one step.
    bool PublishManifestOnly(GameTree &tree);

    // Signs the manifest that the next publication writes: updatefile.comp.sig beside it.
    void SetSignature(const SigningKey *key, quint64 version, const QDateTime &published);

    QString errorString() const { return error; }
    qint64 manifestSize() const { return manifestBytes; }

private:
    struct Place {
        FileHandle parent; // the folder that holds it
        QString name;
        QString path; // for messages
        bool replace = false; // it exists and is swapped; else it is created whole
    };
    // Where the new tree goes: false with the error when no place can be used.
    bool FindPlace(Place *place);
    // Hashes every game file and, given a staging tree, copies it there below filesFolder.
    bool HashFiles(GameTree &tree, StagingTree *staging, const QString &filesFolder);
    // One game file: copied to copy below the staging tree (when there is one) with its block
    // map, and hashed.
    bool PublishFile(const GameTree &tree, StagingTree *staging, const QString &copy,
                     bool mapAllowed, GameFile *file);
    // Copies the opened game file to output (nothing when it is not open) and hashes it in the
    // same pass, its block map too; fills in the file's key and size.
    bool CopyAndHash(const FileHandle &input, const FileHandle &output, GameFile *file,
                     BlockMapWriter &blockMap);
    // The manifest (and its signature) at path below the staging tree, or at the manifest
    // path in MIRROR_DIR itself when there is none.
    bool WriteManifest(const GameTree &tree, StagingTree *staging, const QString &path);
    // Moves the staged tree to name in the folder behind parent: swapped in for the existing
    // folder (removed then) when replace says so.
    bool MoveIntoPlace(StagingTree &staging, int parent, const QString &name, bool replace);
    bool Fail(const QString &message);

    MirrorLayout layout;
    ProgressBar &progress;
    QString error;
    qint64 manifestBytes = 0;
    const SigningKey *signingKey = nullptr;
    quint64 signatureVersion = 0;
    QDateTime publicationTime;
};
