#pragma once

#include "manifest/Sha1Digest.h"

#include <QByteArray>
#include <QFile>
#include <QString>

// Streams one transfer's body to disk as it arrives. The bytes go to a temporary file beside
// the target and are hashed on the way; the target is replaced only by commit(), so an
// attempt that fails, is abandoned or is killed leaves the old file exactly as it was.
// Where the system allows it (Linux) the temporary file has no name until the commit, so
// a killed updater leaves nothing behind; elsewhere it is "<target>.part".
class BodyWriter {
public:
    enum class Outcome {
        Committed,
        WriteFailed, // folder or file could not be made, a write or the final rename failed
        DigestMismatch, // the body is not the file the manifest names
    };

    explicit BodyWriter(const QString &targetPath);
    // Without a commit the temporary file goes and the target stays as it was.
    ~BodyWriter();
    BodyWriter(const BodyWriter &) = delete;
    BodyWriter &operator=(const BodyWriter &) = delete;

    void write(const QByteArray &bytes);
    // Replaces the target when every write succeeded and, for a non-empty key, the body's
    // SHA-1 equals it (case-insensitive hex); otherwise the temporary file is removed.
    Outcome commit(const QString &expectedKey);

    QString targetPath() const { return path; }
    qint64 size() const { return received; }
    // A write failed: the body can no longer be kept, whatever still arrives.
    bool writeFailed() const { return failed; }
    QByteArray digestText() const { return digestHex; }

private:
    bool ensureOpen();
    bool openUnnamed(const QString &folder);
    bool replaceTarget();
    bool linkUnnamed();
    void discard();

    QString path;
    QString partPath; // the named temporary file, empty while the file has no name
    QFile file;
    Sha1Digest digest;
    QByteArray digestHex;
    qint64 received = 0;
    bool opened = false;
    bool failed = false;
    bool done = false; // committed or discarded: nothing left to remove
};
