#include "WriteBehindFile.h"

#include "manifest/Sha1Digest.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#ifdef Q_OS_UNIX
#include <cerrno>

#include <unistd.h>
#endif

namespace {

// Chunks queued by every file at once, so that the memory stays flat with several files in
// flight: besides these, each file holds its chunks being filled and one buffer to read back.
// Measured on loopback: 4 to 8 MiB keep the writer busy; more only adds to the memory.
constexpr qint64 MaxQueuedBytes = 8 << 20;
// Of them, what one file's hash may hold in memory; beyond it the hash reads the bytes back.
constexpr qint64 MaxHashQueuedBytes = 4 << 20;
// Chunks being filled at once: one per range a file arrives in.
constexpr std::size_t MaxOpenChunks = 4;
// Spare buffers kept for the next chunks: a buffer given back to the system costs its pages
// zeroed again when the next chunk touches them.
constexpr std::size_t MaxSpareBuffers = 48;

// The bound on queued chunks, shared by every file, and the buffers they reuse.
struct ChunkBudget {
    std::mutex mutex;
    std::condition_variable room;
    qint64 queued = 0;
    std::vector<std::unique_ptr<char[]>> spare;

    static ChunkBudget &Get()
    {
        static ChunkBudget budget;
        return budget;
    }

    std::unique_ptr<char[]> Buffer()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (spare.empty())
            return std::unique_ptr<char[]>(new char[WriteBehindFile::ChunkSize]);
        std::unique_ptr<char[]> buffer = std::move(spare.back());
        spare.pop_back();
        return buffer;
    }

    // Waits for room; the writers free it whatever the caller does, so this always ends.
    void Reserve()
    {
        std::unique_lock<std::mutex> lock(mutex);
        room.wait(lock, [this] {
            return queued == 0 || queued + WriteBehindFile::ChunkSize <= MaxQueuedBytes;
        });
        queued += WriteBehindFile::ChunkSize;
    }

    void Release(std::unique_ptr<char[]> buffer, bool reserved)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (reserved)
                queued -= WriteBehindFile::ChunkSize;
            if (buffer && spare.size() < MaxSpareBuffers)
                spare.push_back(std::move(buffer));
        }
        room.notify_all();
    }
};

// A buffer of the budget's, outside any queue, given back when it goes.
struct SpareBuffer {
    std::unique_ptr<char[]> data;
    ~SpareBuffer()
    {
        if (data)
            ChunkBudget::Get().Release(std::move(data), false);
    }
};

} // namespace

#ifdef Q_OS_UNIX
namespace {

// Repeats a positional call (pread, pwrite) until `count` bytes are done; `call` takes the
// bytes done so far. The system's words on a failure.
template<typename Call> bool WholeCount(qint64 count, QString *why, Call call)
{
    qint64 done = 0;
    while (done < count) {
        const ssize_t step = call(done);
        if (step < 0 && errno == EINTR)
            continue;
        if (step <= 0) {
            // A file shorter than what was written to it: as the system says of a failed read.
            *why = qt_error_string(step < 0 ? errno : EIO);
            return false;
        }
        done += step;
    }
    return true;
}

} // namespace
#endif

// Positional writes and reads, so that the writer and the hash never wait for each other's
// calls; where there are none, a seek and its call are one step under the file's lock.
bool WriteBehindFile::WriteAt(qint64 offset, const char *data, qint64 count, QString *why)
{
#ifdef Q_OS_UNIX
    return WholeCount(count, why, [&](qint64 done) {
        return ::pwrite(file.handle(), data + done, std::size_t(count - done),
                        off_t(offset + done));
    });
#else
    std::lock_guard<std::mutex> io(fileMutex);
    if (file.seek(offset) && file.write(data, count) == count)
        return true;
    *why = file.errorString();
    return false;
#endif
}

bool WriteBehindFile::ReadAt(qint64 offset, char *data, qint64 count, QString *why)
{
#ifdef Q_OS_UNIX
    return WholeCount(count, why, [&](qint64 done) {
        return ::pread(file.handle(), data + done, std::size_t(count - done), off_t(offset + done));
    });
#else
    std::lock_guard<std::mutex> io(fileMutex);
    if (file.seek(offset) && file.read(data, count) == count)
        return true;
    *why = file.errorString();
    return false;
#endif
}

struct WriteBehindFile::Chunk {
    qint64 offset = 0;
    qint64 size = 0;
    std::unique_ptr<char[]> data = ChunkBudget::Get().Buffer();
    bool reserved = false;

    qint64 end() const { return offset + size; }
    ~Chunk() { ChunkBudget::Get().Release(std::move(data), reserved); }
};

WriteBehindFile::WriteBehindFile(QFile &target, qint64 heldBytes, const Sha1Digest *hashedHeld)
    : file(target)
    , startHash(std::make_unique<Sha1Digest>())
{
    if (heldBytes > 0)
        MarkWritten(0, heldBytes);
    if (hashedHeld) {
        startHash->ContinueFrom(*hashedHeld);
        hashed = heldBytes;
    } else {
        startHash->Restart();
    }
    writer = std::thread([this] { WriteLoop(); });
    try {
        hasher = std::thread([this] { HashLoop(); });
    } catch (...) {
        StopThreads();
        throw;
    }
}

std::unique_ptr<WriteBehindFile> WriteBehindFile::Start(QFile &target, qint64 heldBytes,
                                                        const Sha1Digest *hashedHeld)
{
    try {
        return std::make_unique<WriteBehindFile>(target, heldBytes, hashedHeld);
    } catch (const std::system_error &) {
        return nullptr;
    }
}

WriteBehindFile::~WriteBehindFile()
{
    StopThreads();
}

void WriteBehindFile::StopThreads()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    if (writer.joinable())
        writer.join();
    if (hasher.joinable())
        hasher.join();
}

bool WriteBehindFile::Write(qint64 offset, const char *data, qint64 count)
{
    while (count > 0 && !failed()) {
        auto chunk = std::find_if(open.begin(), open.end(), [offset](const ChunkPtr &c) {
            return c->end() == offset && c->size < ChunkSize;
        });
        if (chunk == open.end()) {
            if (open.size() >= MaxOpenChunks) {
                Submit(std::move(open.front()));
                open.erase(open.begin());
            }
            auto fresh = std::make_shared<Chunk>();
            fresh->offset = offset;
            chunk = open.insert(open.end(), std::move(fresh));
        }
        Chunk &filled = **chunk;
        const qint64 taken = std::min(count, ChunkSize - filled.size);
        std::memcpy(filled.data.get() + filled.size, data, std::size_t(taken));
        filled.size += taken;
        offset += taken;
        data += taken;
        count -= taken;
        if (filled.size == ChunkSize) {
            Submit(std::move(*chunk));
            open.erase(chunk);
        }
    }
    return !failed();
}

void WriteBehindFile::Submit(ChunkPtr chunk)
{
    ChunkBudget::Get().Reserve();
    chunk->reserved = true;
    {
        std::lock_guard<std::mutex> lock(mutex);
        toWrite.push_back(std::move(chunk));
    }
    changed.notify_all();
}

bool WriteBehindFile::Flush()
{
    for (ChunkPtr &chunk : open)
        Submit(std::move(chunk));
    open.clear();
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return toWrite.empty() && !writing; });
    return !writeFailed;
}

QByteArray WriteBehindFile::Key(qint64 length)
{
    if (!Flush())
        return QByteArray();
    std::unique_lock<std::mutex> lock(mutex);
    hashTarget = length;
    changed.notify_all();
    changed.wait(lock, [this] { return hashDone; });
    return digest;
}

void WriteBehindFile::Held(qint64 offset, qint64 count)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (count > 0)
        MarkWritten(offset, count);
}

qint64 WriteBehindFile::WrittenRun(qint64 from) const
{
    std::lock_guard<std::mutex> lock(mutex);
    return WrittenRunLocked(from);
}

bool WriteBehindFile::failed() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return writeFailed;
}

QString WriteBehindFile::errorString() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return reason;
}

void WriteBehindFile::Fail(const QString &why)
{
    if (!writeFailed)
        reason = why;
    writeFailed = true;
}

void WriteBehindFile::WriteLoop()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return stopping || !toWrite.empty(); });
        if (stopping)
            return;
        ChunkPtr chunk = std::move(toWrite.front());
        toWrite.pop_front();
        writing = true;
        const bool skip = writeFailed; // nothing more is kept after a failed write
        lock.unlock();
        QString why;
        const bool ok = !skip && WriteAt(chunk->offset, chunk->data.get(), chunk->size, &why);
        lock.lock();
        writing = false;
        if (ok) {
            MarkWritten(chunk->offset, chunk->size);
            // A chunk that the hash can reach through written bytes is hashed from memory.
            if (hashed + WrittenRunLocked(hashed) >= chunk->end()
                && hashQueued + chunk->size <= MaxHashQueuedBytes) {
                hashQueued += chunk->size;
                toHash.push_back(chunk);
            }
        } else if (!skip) {
            Fail(why);
        }
        chunk.reset();
        changed.notify_all();
    }
}

void WriteBehindFile::HashLoop()
{
    Sha1Digest sha;
    sha.ContinueFrom(*startHash);
    SpareBuffer buffer; // for reading back, once needed
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        if (stopping)
            return;
        if (hashTarget >= 0 && (hashed >= hashTarget || writeFailed)) {
            FinishHash(sha, hashed == hashTarget && !writeFailed);
            return;
        }
        if (HashStep(lock, sha, buffer.data))
            continue;
        // Every byte is written (Key flushed first) and none continues the hash: a hole.
        if (hashTarget >= 0) {
            FinishHash(sha, false);
            return;
        }
        changed.wait(lock);
    }
}

void WriteBehindFile::FinishHash(Sha1Digest &sha, bool complete)
{
    digest.clear();
    if (complete) {
        sha.Finish();
        sha.FormatDigestInto(digest, Sha1Digest::PlainHex);
    }
    hashDone = true;
    changed.notify_all();
}

// Hashes the next bytes after `hashed`, from a queued chunk or read back from the file; false
// when none are there yet. Runs with the lock held, and drops it for the work itself.
bool WriteBehindFile::HashStep(std::unique_lock<std::mutex> &lock, Sha1Digest &sha,
                               std::unique_ptr<char[]> &buffer)
{
    while (!toHash.empty() && toHash.front()->end() <= hashed) {
        hashQueued -= toHash.front()->size;
        toHash.pop_front();
    }
    if (!toHash.empty() && toHash.front()->offset <= hashed) {
        ChunkPtr chunk = std::move(toHash.front());
        toHash.pop_front();
        hashQueued -= chunk->size;
        const qint64 from = hashed;
        lock.unlock();
        sha.AddBytes(chunk->data.get() + (from - chunk->offset), quint32(chunk->end() - from));
        lock.lock();
        hashed = chunk->end();
        return true;
    }
    qint64 run = WrittenRunLocked(hashed);
    if (!toHash.empty())
        run = std::min(run, toHash.front()->offset - hashed);
    if (hashTarget >= 0)
        run = std::min(run, hashTarget - hashed);
    if (run <= 0)
        return false;
    const qint64 from = hashed;
    const qint64 count = std::min<qint64>(run, ChunkSize);
    lock.unlock();
    if (!buffer)
        buffer = ChunkBudget::Get().Buffer();
    QString why;
    const bool ok = ReadAt(from, buffer.get(), count, &why);
    if (ok)
        sha.AddBytes(buffer.get(), quint32(count));
    lock.lock();
    if (!ok) {
        Fail(why); // the system's words, which the player's messages know
        return true;
    }
    hashed = from + count;
    return true;
}

void WriteBehindFile::MarkWritten(qint64 offset, qint64 count)
{
    qint64 start = offset;
    qint64 end = offset + count;
    auto next = written.upper_bound(start);
    if (next != written.begin()) {
        auto before = std::prev(next);
        if (before->second >= start) {
            start = before->first;
            end = std::max(end, before->second);
            next = written.erase(before);
        }
    }
    while (next != written.end() && next->first <= end) {
        end = std::max(end, next->second);
        next = written.erase(next);
    }
    written.emplace(start, end);
}

qint64 WriteBehindFile::WrittenRunLocked(qint64 from) const
{
    auto next = written.upper_bound(from);
    if (next == written.begin())
        return 0;
    --next;
    return next->second > from ? next->second - from : 0;
}
