#pragma once

#include "BodyWriter.h"

#include <QObject>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// A few threads that write bodies to disk for the thread that receives them: each body's
// pieces are copied into a queue, and a worker writes and hashes them in their order, then
// commits or removes the file (BodyWriter). The receiving thread keeps only the network and
// the decisions; one body is written by one worker at a time, several bodies side by side.
//
// The bytes queued for all bodies together are bounded: a receiver that outruns the disk
// waits in write() until a worker has taken some, so memory stays flat whatever the disk's
// speed.
class WriterPool : public QObject {
    Q_OBJECT

public:
    class Body;
    using Ended = std::function<void(const BodyWriter::Ending &)>;

    WriterPool(int threads, qint64 queueBytes, QObject *parent = nullptr);
    // Stops every body as stopAll() does, then ends the threads.
    ~WriterPool() override;
    WriterPool(const WriterPool &) = delete;
    WriterPool &operator=(const WriterPool &) = delete;

    // A body on its way to `targetPath` (BodyWriter's rules); the handle belongs to the thread
    // that made the pool.
    std::unique_ptr<Body> open(const QString &targetPath, const QString &temporaryFolder);

    // Ends every body without committing one more: each temporary file goes, no notice of an
    // ending comes any more, and once this returns no worker touches a file. A commit that a
    // worker had begun is completed first (its file is whole and checked); such a body, and
    // one whose notice was still on its way, tells its ending through Body::unreported().
    void stopAll();

private:
    struct Job;
    void schedule(const std::shared_ptr<Job> &job); // the lock held
    void work();
    void run(const std::shared_ptr<Job> &job, std::unique_lock<std::mutex> &lock);
    void deliver(const std::shared_ptr<Job> &job, const BodyWriter::Ending &outcome,
                 int stopsAtEnd);

    const qint64 queueLimit;
    std::mutex mutex;
    std::condition_variable ready; // a job to run, or the end
    std::condition_variable room; // bytes taken from the queue
    std::condition_variable idle; // a worker let go of a job
    std::deque<std::shared_ptr<Job>> waiting;
    std::vector<std::shared_ptr<Job>> jobs; // every job not yet ended, for stopAll
    qint64 queued = 0;
    int running = 0; // jobs in a worker's hands
    int stops = 0; // calls of stopAll so far
    bool closing = false; // the threads are to end
    std::vector<std::thread> threads;
};

// The receiving thread's side of one body.
class WriterPool::Body {
public:
    ~Body(); // without end(): stopped, the temporary file goes
    Body(const Body &) = delete;
    Body &operator=(const Body &) = delete;

    // Queues a copy of the bytes; false once a write has failed (nothing more is kept).
    bool write(const char *data, qint64 size);
    // After the last write: commits the body against the key when `keep`, removes it
    // otherwise; `ended` then comes from the event loop of the pool's thread, unless the body
    // or the pool was stopped first.
    void end(bool keep, const QString &expectedKey, Ended ended);
    // The ending of a body that was committed or removed but whose notice will never come,
    // as after stopAll(); empty otherwise. A committed file is in place: its owner reports it.
    std::optional<BodyWriter::Ending> unreported() const;

private:
    friend class WriterPool;
    Body(WriterPool *pool, std::shared_ptr<Job> job);

    WriterPool *pool;
    std::shared_ptr<Job> job;
};
