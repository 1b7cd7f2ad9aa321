#include "RangedFetch.h"

#include "RangeAnswer.h"

#include "network/Transport.h"

RangedFetch::RangedFetch(Transport &transportUsed, const QStringList &serverUrls, qint64 fileSize,
                         const std::vector<Stretch> &stretches, int ranges,
                         const TransferRequest &requestModel, QFile &target, QObject *parent)
    : QObject(parent)
    , transport(transportUsed)
    , urls(serverUrls)
    , size(fileSize)
    , model(requestModel)
    , file(target)
    , behind(std::make_unique<WriteBehindFile>(target, 0))
    , atOnce(qBound(1, ranges, 4))
{
    for (std::size_t k = 0; k < stretches.size(); ++k) {
        auto part = std::make_unique<Part>();
        static_cast<Stretch &>(*part) = stretches[k];
        part->server = int(k % std::size_t(urls.size()));
        behind->Held(part->from, part->done);
        parts.push_back(std::move(part));
    }
}

RangedFetch::~RangedFetch()
{
    // The transfers' sinks write through it: they go first.
    for (const auto &part : parts)
        part->transfer.reset();
    behind.reset();
}

qint64 RangedFetch::bytesInPlace() const
{
    qint64 total = 0;
    for (const auto &part : parts)
        total += part->done;
    return total;
}

std::vector<RangedFetch::Stretch> RangedFetch::stretches() const
{
    std::vector<Stretch> list;
    for (const auto &part : parts) {
        Stretch stretch = *part;
        if (behind)
            stretch.done = qMin(part->done, behind->WrittenRun(part->from));
        list.push_back(stretch);
    }
    return list;
}

QByteArray RangedFetch::Key()
{
    if (!behind)
        return QByteArray();
    const QByteArray key = behind->Key(size);
    behind.reset(); // the file is the caller's again
    return key;
}

std::vector<RangedFetch::Stretch> RangedFetch::Split(qint64 size, int ranges)
{
    // Stretches of 16 MiB or more: a request costs a round trip, a stretch that arrives ahead
    // of the file's start a read of it back for the hash.
    constexpr qint64 StretchSize = 16 << 20;
    const int count = int(qBound(qint64(qBound(1, ranges, 4)), size / StretchSize,
                                 qint64(RangedPartial::MaximumStretches)));
    std::vector<Stretch> list;
    for (int k = 0; k < count; ++k)
        list.push_back(Stretch {size * k / count, size * (k + 1) / count, 0});
    return list;
}

void RangedFetch::start()
{
    for (const auto &part : parts) {
        if (!part->complete()) {
            probe = part.get();
            StartPart(*probe);
            return;
        }
    }
    // An earlier attempt received everything: only the check is left, after this call.
    QMetaObject::invokeMethod(
        this, [this] { End(Outcome::Complete); }, Qt::QueuedConnection);
}

void RangedFetch::abort()
{
    for (const auto &part : parts) {
        if (part->transfer && !part->transfer->isFinished())
            part->transfer->abort();
    }
}

// Starts stretches not yet begun, in file order, while fewer than atOnce ranges run.
void RangedFetch::StartWaiting()
{
    int running = 0;
    for (const auto &part : parts)
        running += part->transfer ? 1 : 0;
    for (const auto &part : parts) {
        if (running >= atOnce || result != Outcome::Running)
            return;
        if (!part->started && !part->complete()) {
            StartPart(*part);
            ++running;
        }
    }
}

void RangedFetch::StartPart(Part &part)
{
    part.started = true;
    TransferRequest request = model;
    request.url = urls.at(part.server);
    request.rangeFrom = part.from + part.done;
    request.rangeTo = part.end - 1;
    request.maxBodySize = part.end - request.rangeFrom;
    part.refused = false;
    part.otherSize = false;
    part.writeFailed = false;
    part.transfer = transport.get(request, [this, &part](const char *data, qint64 count) {
        return TakeBody(part, data, count);
    });
    connect(part.transfer.get(), &Transfer::finished, this, [this, &part] { PartFinished(part); });
    // Once per network event rather than per piece of body.
    connect(part.transfer.get(), &Transfer::progress, this, &RangedFetch::progress);
}

bool RangedFetch::TakeBody(Part &part, const char *data, qint64 count)
{
    const qint64 at = part.from + part.done;
    if (part.transfer->bytesReceived() == 0) {
        // Only the range asked for.
        if (!IsAnswerForRange(part.transfer->result(), at, part.end - 1)) {
            part.refused = true;
            return false;
        }
        // Another copy of the file (a mirror not yet updated, a Size that lies): its bytes
        // would not fit the stretches.
        if (RangeAnswerTotal(part.transfer->result()) != size) {
            part.otherSize = true;
            return false;
        }
        // The server answers ranges: the others start, once out of the transport's callback.
        if (&part == probe && !othersStarted) {
            othersStarted = true;
            QMetaObject::invokeMethod(this, &RangedFetch::StartWaiting, Qt::QueuedConnection);
        }
    }
    if (!behind || !behind->Write(at, data, count)) {
        part.writeFailed = true;
        if (behind)
            writeErrorText = behind->errorString();
        return false;
    }
    part.done += count;
    received += count;
    return true;
}

void RangedFetch::PartFinished(Part &part)
{
    const TransferResult answer = part.transfer->result();
    part.transfer.release()->deleteLater();
    if (result != Outcome::Running)
        return;
    emit progress();
    // The disk's fault, not the server's: no other server would do better.
    if (part.writeFailed) {
        End(Outcome::WriteFailed);
        return;
    }
    if (part.otherSize) {
        End(Outcome::SizeDiffers);
        return;
    }
    // A whole-file answer to the first range: the server does not answer ranges.
    if (&part == probe && !othersStarted && (part.refused || answer.httpStatus == 200)) {
        End(Outcome::Refused);
        return;
    }
    if (answer.ok() && part.complete()) {
        for (const auto &other : parts) {
            if (!other->complete()) {
                if (othersStarted)
                    StartWaiting();
                return;
            }
        }
        End(Outcome::Complete);
        return;
    }
    failure = answer.failure;
    part.failures += 1;
    if (part.failures >= int(urls.size()) || answer.failure == TransferResult::Failure::Aborted) {
        End(Outcome::Failed);
        return;
    }
    part.server = (part.server + 1) % int(urls.size());
    StartPart(part);
}

void RangedFetch::End(Outcome outcome)
{
    result = outcome;
    abort();
    // What the ranges received is in the file before anyone reads or keeps it; short of a
    // check, the writer and the hash stop here, since the caller closes the file next.
    behind->Flush();
    if (outcome != Outcome::Complete) {
        for (const auto &part : parts)
            part->done = qMin(part->done, behind->WrittenRun(part->from));
        behind.reset();
    }
    emit finished();
}
