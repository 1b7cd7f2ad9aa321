#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct Sha1Digest;

// A long body's bytes written at their offsets and hashed in file order, each on a thread of its
// own, while the caller's thread goes on receiving: on loopback a transfer's receive, its writes
// into the page cache and the SHA-1 each cost about as much as the others, and in one thread
// they add up. Bytes are copied into chunks; the chunks queued by every file at once are bounded
// (the caller waits for room), so memory stays flat whatever the disk's speed.
//
// The hash follows the bytes from the file's start: a chunk that it reaches through written
// bytes is hashed from memory, anything else (bytes an earlier run left, ranges that arrived
// ahead) is read back from the file once the bytes before it are written. So the digest is that of
// exactly the bytes the file holds when they are renamed over their target, as when the file is
// read whole after the transfer.
//
// The file is the caller's, open for reading and writing. The threads use it until this object
// is gone (the destruction discards what is still queued), so the caller neither uses nor
// closes it before then.
class WriteBehindFile {
public:
    static constexpr qint64 ChunkSize = 512 * 1024;

    // `heldBytes`: the bytes from the start that the file already holds, written and, unless
    // `hashedHeld` is the running digest of exactly those bytes, not hashed.
    WriteBehindFile(QFile &file, qint64 heldBytes, const Sha1Digest *hashedHeld = nullptr);
    // The same, or null when the system cannot start the threads (too many processes): the
    // caller then goes on writing and hashing on its own thread.
    static std::unique_ptr<WriteBehindFile> Start(QFile &file, qint64 heldBytes,
                                                  const Sha1Digest *hashedHeld);
    ~WriteBehindFile();
    WriteBehindFile(const WriteBehindFile &) = delete;
    WriteBehindFile &operator=(const WriteBehindFile &) = delete;

    // Bytes at `offset` that the file already holds, as `heldBytes` for the start.
    void Held(qint64 offset, qint64 count);
    // Copies the bytes for writing at `offset`. False once a write has failed: what still
    // arrives cannot be kept.
    bool Write(qint64 offset, const char *data, qint64 count);
    // Every byte given so far is in the file; false when a write failed.
    bool Flush();
    // Flush, then the SHA-1 of the file's first `length` bytes as 40 upper-case hexadecimal
    // digits; empty when a write or a read failed or those bytes are not all written.
    QByteArray Key(qint64 length);
    // Bytes written without a hole from `from` on.
    qint64 WrittenRun(qint64 from) const;
    bool failed() const;
    QString errorString() const;

private:
    struct Chunk;
    using ChunkPtr = std::shared_ptr<Chunk>;

    bool WriteAt(qint64 offset, const char *data, qint64 count, QString *why);
    bool ReadAt(qint64 offset, char *data, qint64 count, QString *why);
    void Submit(ChunkPtr chunk);
    void WriteLoop();
    void HashLoop();
    bool HashStep(std::unique_lock<std::mutex> &lock, Sha1Digest &sha,
                  std::unique_ptr<char[]> &buffer);
    void FinishHash(Sha1Digest &sha, bool complete);
    void MarkWritten(qint64 offset, qint64 count);
    qint64 WrittenRunLocked(qint64 from) const;
    void Fail(const QString &why);
    void StopThreads();

    QFile &file;
    std::mutex fileMutex; // where there are no positional calls: a seek and its call in one

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<ChunkPtr> open; // chunks being filled by the caller, at most a few
    std::deque<ChunkPtr> toWrite;
    std::deque<ChunkPtr> toHash;
    qint64 hashQueued = 0;
    std::map<qint64, qint64> written; // start -> end of each written stretch, merged
    qint64 hashed = 0;
    qint64 hashTarget = -1; // the length Key asks for; -1 while bytes still come
    bool writing = false; // the writer holds a chunk outside the queue
    bool hashDone = false;
    bool stopping = false;
    bool writeFailed = false;
    QString reason;
    QByteArray digest;
    std::unique_ptr<Sha1Digest> startHash; // of the bytes before `hashed` at the start

    std::thread writer;
    std::thread hasher;
};
