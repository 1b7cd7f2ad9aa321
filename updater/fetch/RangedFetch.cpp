#include "RangedFetch.h"

#include "RangeAnswer.h"

#include "network/Transport.h"

RangedFetch::RangedFetch(Transport &transportUsed, const QStringList &serverUrls, qint64 fileSize,
                         const std::vector<Stretch> &stretches, const TransferRequest &requestModel,
                         QFile &target, QObject *parent)
    : QObject(parent)
    , transport(transportUsed)
    , urls(serverUrls)
    , size(fileSize)
    , model(requestModel)
    , file(target)
{
    for (std::size_t k = 0; k < stretches.size(); ++k) {
        auto part = std::make_unique<Part>();
        static_cast<Stretch &>(*part) = stretches[k];
        part->server = int(k % std::size_t(urls.size()));
        parts.push_back(std::move(part));
    }
}

RangedFetch::~RangedFetch() = default;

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
    for (const auto &part : parts)
        list.push_back(*part);
    return list;
}

std::vector<RangedFetch::Stretch> RangedFetch::Split(qint64 size, int ranges)
{
    const int count = qBound(1, ranges, 4);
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

void RangedFetch::StartPart(Part &part)
{
    TransferRequest request = model;
    request.url = urls.at(part.server);
    request.rangeFrom = part.from + part.done;
    request.rangeTo = part.end - 1;
    request.maxBodySize = part.end - request.rangeFrom;
    part.refused = false;
    part.transfer = transport.get(request, [this, &part](const char *data, qint64 count) {
        return TakeBody(part, data, count);
    });
    connect(part.transfer.get(), &Transfer::finished, this, [this, &part] { PartFinished(part); });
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
        // The server answers ranges: the others start, once out of the transport's callback.
        if (&part == probe && !othersStarted) {
            othersStarted = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    for (const auto &other : parts) {
                        if (result != Outcome::Running)
                            return;
                        if (other.get() != probe && !other->complete())
                            StartPart(*other);
                    }
                },
                Qt::QueuedConnection);
        }
    }
    if (!file.seek(at) || file.write(data, count) != count)
        return false;
    part.done += count;
    received += count;
    emit progress();
    return true;
}

void RangedFetch::PartFinished(Part &part)
{
    const TransferResult answer = part.transfer->result();
    part.transfer.release()->deleteLater();
    if (result != Outcome::Running)
        return;
    // A whole-file answer to the first range: the server does not answer ranges.
    if (&part == probe && !othersStarted && (part.refused || answer.httpStatus == 200)) {
        End(Outcome::Refused);
        return;
    }
    if (answer.ok() && part.complete()) {
        for (const auto &other : parts) {
            if (!other->complete())
                return;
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
    emit finished();
}
