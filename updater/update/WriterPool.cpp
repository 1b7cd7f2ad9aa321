#include "WriterPool.h"

#include <algorithm>
#include <atomic>

namespace {

// Bytes of one body that wait for its end or for more before a worker takes them.
constexpr qint64 HandOverBytes = 64 << 10;

} // namespace

struct WriterPool::Job {
    QString targetPath;
    QString temporaryFolder;
    // Made, used and destroyed by the workers only, one at a time.
    std::optional<BodyWriter> writer;
    // The rest under the pool's lock.
    std::deque<QByteArray> pieces;
    qint64 pending = 0; // bytes in pieces
    bool ending = false; // end() was called: keep, key and ended hold its arguments
    bool keep = false;
    QString key;
    Ended ended;
    bool stopped = false;
    bool scheduled = false; // waiting for a worker or in one's hands
    bool done = false; // committed or removed: nothing left to do
    std::optional<BodyWriter::Ending> undelivered; // done after end(), its notice not yet given
    std::atomic<bool> failed {false};
};

WriterPool::WriterPool(int threadCount, qint64 queueBytes, QObject *parent)
    : QObject(parent)
    , queueLimit(queueBytes)
{
    for (int i = 0; i < qMax(1, threadCount); ++i)
        threads.emplace_back([this] { work(); });
}

WriterPool::~WriterPool()
{
    stopAll();
    {
        const std::lock_guard<std::mutex> lock(mutex);
        closing = true;
    }
    ready.notify_all();
    for (std::thread &thread : threads)
        thread.join();
}

std::unique_ptr<WriterPool::Body> WriterPool::open(const QString &targetPath,
                                                   const QString &temporaryFolder)
{
    auto job = std::make_shared<Job>();
    job->targetPath = targetPath;
    job->temporaryFolder = temporaryFolder;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        jobs.push_back(job);
    }
    return std::unique_ptr<Body>(new Body(this, job));
}

void WriterPool::stopAll()
{
    std::unique_lock<std::mutex> lock(mutex);
    ++stops; // endings already on their way are dropped too
    for (const std::shared_ptr<Job> &job : jobs) {
        job->stopped = true;
        schedule(job);
    }
    idle.wait(lock, [this] { return waiting.empty() && running == 0; });
}

void WriterPool::schedule(const std::shared_ptr<Job> &job)
{
    if (job->scheduled || job->done)
        return;
    job->scheduled = true;
    waiting.push_back(job);
    ready.notify_one();
}

void WriterPool::work()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        ready.wait(lock, [this] { return closing || !waiting.empty(); });
        if (waiting.empty())
            return;
        const std::shared_ptr<Job> job = waiting.front();
        waiting.pop_front();
        ++running;
        run(job, lock);
        --running;
        idle.notify_all();
    }
}

// Takes what the job has queued, writes it without the lock, and ends the body when asked
// to; the lock is held again on return.
void WriterPool::run(const std::shared_ptr<Job> &job, std::unique_lock<std::mutex> &lock)
{
    std::deque<QByteArray> pieces;
    pieces.swap(job->pieces);
    const bool stopped = job->stopped;
    const bool finishing = job->ending && !stopped;
    queued -= job->pending;
    job->pending = 0;
    room.notify_all();
    lock.unlock();

    if (!job->writer)
        job->writer.emplace(job->targetPath, job->temporaryFolder);
    BodyWriter &writer = *job->writer;
    if (!stopped) {
        for (const QByteArray &piece : pieces)
            writer.write(piece);
        if (writer.writeFailed())
            job->failed = true;
    }
    std::optional<BodyWriter::Ending> result;
    if (stopped || finishing)
        result = writer.end(finishing && job->keep, job->key);
    if (result)
        job->writer.reset(); // on this thread, which made it

    lock.lock();
    if (!result) {
        // More may have come meanwhile; the job goes back to the end of the line.
        job->scheduled = false;
        if (!job->pieces.empty() || job->ending || job->stopped)
            schedule(job);
        return;
    }
    job->done = true;
    job->scheduled = false;
    jobs.erase(std::find(jobs.begin(), jobs.end(), job));
    if (finishing) {
        job->undelivered = *result;
        QMetaObject::invokeMethod(
            this, [this, job, outcome = *result, at = stops] { deliver(job, outcome, at); },
            Qt::QueuedConnection);
    }
}

void WriterPool::deliver(const std::shared_ptr<Job> &job, const BodyWriter::Ending &outcome,
                         int stopsAtEnd)
{
    Ended ended;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (job->stopped || stops != stopsAtEnd)
            return;
        ended.swap(job->ended);
        job->undelivered.reset();
    }
    if (ended)
        ended(outcome);
}

WriterPool::Body::Body(WriterPool *owner, std::shared_ptr<Job> body)
    : pool(owner)
    , job(std::move(body))
{
}

WriterPool::Body::~Body()
{
    const std::lock_guard<std::mutex> lock(pool->mutex);
    job->stopped = true;
    pool->schedule(job);
}

std::optional<BodyWriter::Ending> WriterPool::Body::unreported() const
{
    const std::lock_guard<std::mutex> lock(pool->mutex);
    return job->undelivered;
}

bool WriterPool::Body::write(const char *data, qint64 size)
{
    if (job->failed)
        return false;
    if (size <= 0)
        return true;
    std::unique_lock<std::mutex> lock(pool->mutex);
    const auto roomFor
        = [this, size] { return pool->queued == 0 || pool->queued + size <= pool->queueLimit; };
    if (!roomFor()) {
        // Every body's pieces to the workers, or the wait could outlast them.
        for (const std::shared_ptr<Job> &body : pool->jobs) {
            if (body->pending > 0)
                pool->schedule(body);
        }
        pool->room.wait(lock, roomFor);
    }
    job->pieces.emplace_back(data, qsizetype(size));
    job->pending += size;
    pool->queued += size;
    // A small body goes to a worker in one piece with its end: one hand-over, not two.
    if (job->pending >= HandOverBytes)
        pool->schedule(job);
    return true;
}

void WriterPool::Body::end(bool keep, const QString &expectedKey, Ended ended)
{
    const std::lock_guard<std::mutex> lock(pool->mutex);
    job->ending = true;
    job->keep = keep;
    job->key = expectedKey;
    job->ended = std::move(ended);
    pool->schedule(job);
}
