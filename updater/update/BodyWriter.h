#pragma once

#include "manifest/FileStamp.h"
#include "manifest/Sha1Digest.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <memory>

class WriteBehindFile;

// Streams one transfer's body to disk as it arrives. The bytes go to a file of their own in
// the updater's temporary folder (TemporaryFolder.h) and are hashed on the way (a long body's
// by threads of its own, WriteBehindFile.h); the target is replaced only by commit(), so an
// attempt that fails, is abandoned or is killed leaves the old file exactly as it was, and no
// game file can have the temporary file's name.
class BodyWriter {
public:
    enum class Outcome {
        Committed,
        WriteFailed, // folder or file could not be made, a write or the final rename failed
        DigestMismatch, // the body is not the file the manifest names
        Discarded, // not to be kept: the transfer failed
    };
    // What became of a body, taken where it ended: on the thread that wrote it.
    struct Ending {
        Outcome outcome = Outcome::Discarded;
        QString errorString; // of the first write that failed
        QByteArray digestText;
        FileStamp writtenStamp;
    };

    BodyWriter(const QString &targetPath, const QString &temporaryFolder);
    // Without a commit the temporary file goes and the target stays as it was.
    ~BodyWriter();
    BodyWriter(const BodyWriter &) = delete;
    BodyWriter &operator=(const BodyWriter &) = delete;

    // Also keeps the body in memory, for a small body that is used once stored (the manifest):
    // what is used is then exactly what arrived, whatever becomes of the file.
    void keepBytes() { keeping = true; }
    QByteArray keptBytes() const { return kept; }

    void write(const QByteArray &bytes);
    // Replaces the target when every write succeeded and, for a key of 40 hexadecimal digits,
    // the body's SHA-1 equals it (either case); otherwise the temporary file is removed. A key
    // of another form names no digest, and the body is kept as it came.
    Outcome commit(const QString &expectedKey);
    // Commits the body when `keep` (the transfer succeeded), removes it otherwise.
    Ending end(bool keep, const QString &expectedKey);

    QString targetPath() const { return path; }
    qint64 size() const { return received; }
    // A write failed: the body can no longer be kept, whatever still arrives.
    bool writeFailed() const { return failed; }
    // The system's words for the first write that failed; empty if none did.
    QString errorString() const { return reason; }
    QByteArray digestText() const { return digestHex; }
    // What the file system says of the committed file, taken from the file written.
    FileStamp writtenStamp() const { return stamp; }

    // True when the key is a SHA-1 text that a body can be checked against.
    static bool IsDigestKey(const QString &key);

    // Puts a checked file of the updater's folder in the target's place (PlaceFile.h: no link
    // below the game folder is followed): renamed over it, or copied beside it and renamed from
    // there when the target lies on another file system; `copiedStamp` then receives the
    // copy's stamp. The source is gone unless it failed; then `why` gets the system's words.
    enum class Placement { Failed, Renamed, Copied };
    static Placement PlaceOver(const QString &from, const QString &to,
                               FileStamp *copiedStamp = nullptr, QString *why = nullptr);

private:
    // The network hands a body over in pieces of 16 KiB; the file system takes a write of a
    // few hundred KiB for little more than one of 16 KiB (the page cache allocates by the
    // write), so the pieces are gathered first. One GiB on one thread: 1.6-1.8 s of system
    // time in pieces of 16 KiB, 0.8-0.9 s in writes of 256 KiB, 0.65-0.9 s of 512 KiB. Each
    // body in flight holds this much and a piece more (its buffer's room grows by doubling,
    // so up to twice that is reserved, not touched).
    static constexpr qsizetype WriteSize = 256 * 1024;
    // Received bytes after which a body is written and hashed behind (WriteBehindFile.h), and
    // how many bodies may be at once.
    static constexpr qint64 BehindFrom = 4 << 20;
    static constexpr int MaxBodiesBehind = 4;

    bool ensureOpen();
    bool flushUnwritten();
    bool finishDigest();
    void writeBehind();
    void endBehind();
    void writeOut(const char *data, qint64 size);
    bool openTemporary();
    bool replaceTarget();
    void discard();

    QString path;
    QString folder; // the updater's temporary folder
    QString temporaryPath; // empty until the temporary file exists
    QFile file;
    Sha1Digest digest;
    QByteArray digestHex;
    QByteArray kept;
    QByteArray unwritten; // received and hashed, not yet given to the file
    std::unique_ptr<WriteBehindFile> behind; // a long body's writer and hash
    FileStamp stamp;
    qint64 received = 0;
    bool keeping = false;
    bool behindRefused = false; // its threads could not be started, or its writes failed
    bool opened = false;
    bool failed = false;
    QString reason; // of the failure
    bool done = false; // committed or discarded: nothing left to remove
};
