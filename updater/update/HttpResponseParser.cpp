/*
 * Runs a state machine over `stage`: feed() gives bytes to feedHead() until the blank line is
 * found, then to feedBody(), once startBody() has chosen from the header fields how the body ends.
 * A chunked body circles through ChunkSize, ChunkData and ChunkEnd until a zero size leads to the
 * trailer. `head` first collects the head, then buffers one chunk-size, chunk-end or trailer line
 * at a time, so it must be empty whenever such a line begins. takeBody() moves the same state when
 * the caller reads body bytes itself.
 */
#include "HttpResponseParser.h"

#include <algorithm>
#include <limits>

namespace {

// Chunk-size lines carry a hexadecimal number and maybe extensions; nothing sane is longer.
constexpr qsizetype MaxChunkLine = 1024;

QByteArray WithoutLineEnd(QByteArray line)
{
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return line;
}

// Where the blank line that ends a head ends, searching from `from`; -1 if not there yet.
qsizetype EndOfHead(const QByteArray &head, qsizetype from)
{
    for (qsizetype at = head.indexOf('\n', from); at >= 0; at = head.indexOf('\n', at + 1)) {
        // A bare "\n\n" ends a head as well as "\n\r\n", so servers that leave out the carriage
        // returns are read too.
        if (at + 1 < head.size() && head[at + 1] == '\n')
            return at + 2;
        if (at + 2 < head.size() && head[at + 1] == '\r' && head[at + 2] == '\n')
            return at + 3;
    }
    return -1;
}

// Compares whole list elements, trimmed and without regard to case: "keep-alive, Close" has the
// token "close", "closed" has not.
bool HasToken(const QByteArray &value, QByteArrayView token)
{
    const QList<QByteArray> parts = value.split(',');
    return std::any_of(parts.cbegin(), parts.cend(), [token](const QByteArray &part) {
        return part.trimmed().compare(token, Qt::CaseInsensitive) == 0;
    });
}

} // namespace

qsizetype HttpResponseParser::feed(QByteArrayView data, QByteArray &body)
{
    qsizetype used = 0;
    // One call may pass through several stages, such as the end of the head, a chunk-size line and
    // the chunk's data; each step gets only what the steps before it left.
    while (used < data.size() && stage != Stage::Done && stage != Stage::Failed) {
        const QByteArrayView rest = data.sliced(used);
        if (stage == Stage::Head)
            used += feedHead(rest);
        else
            used += feedBody(rest, body);
    }
    // After a failure the count is 0, though body may already hold bytes appended earlier in the
    // same call.
    return stage == Stage::Failed ? 0 : used;
}

qsizetype HttpResponseParser::feedHead(QByteArrayView data)
{
    seen = true;
    const qsizetype before = head.size();
    // One byte beyond the limit is enough to know that the head is too large.
    head.append(data.first(std::min(data.size(), MaxHeadSize + 1 - before)));
    // The blank line may be split between two calls. If the last one ended in "\n\r", the newline
    // that starts the match lies two bytes before the new data, hence the step back.
    const qsizetype end = EndOfHead(head, std::max<qsizetype>(0, before - 2));
    if (end < 0) {
        if (head.size() > MaxHeadSize)
            fail();
        return head.size() - before;
    }
    // The bytes behind the head were appended too. They are cut off here and left out of the
    // returned count, so feed() passes them on as body: with 100 bytes held before and the head
    // ending at 120, 20 are used.
    head.truncate(end);
    if (!parseHead())
        fail();
    return end - before;
}

bool HttpResponseParser::parseHead()
{
    QList<QByteArray> lines = head.split('\n');
    // Cleared before any return: after an interim answer the next head starts here from nothing,
    // and in a chunked body the first size line does.
    head.clear();
    // Stray line ends before the status line (left over from an earlier answer) are no head.
    while (!lines.isEmpty() && WithoutLineEnd(lines.first()).isEmpty())
        lines.removeFirst();
    if (lines.isEmpty() || !parseStatusLine(WithoutLineEnd(lines.takeFirst())))
        return false;
    headerFields.clear();
    for (const QByteArray &raw : lines) {
        const QByteArray line = WithoutLineEnd(raw);
        if (line.isEmpty())
            break;
        if ((line[0] == ' ' || line[0] == '\t') && !headerFields.isEmpty()) {
            headerFields.last().second += ' ' + line.trimmed(); // an old folded field
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        // Refuses a line without a colon or with nothing before it, and the field after the
        // hundredth.
        if (colon <= 0 || headerFields.size() >= MaxFieldCount)
            return false;
        headerFields.append({line.first(colon).trimmed(), line.sliced(colon + 1).trimmed()});
    }
    // An interim answer (100 Continue and the like) comes before the real one.
    if (status >= 100 && status < 200 && status != 101)
        return true;
    startBody();
    return stage != Stage::Failed;
}

bool HttpResponseParser::parseStatusLine(const QByteArray &line)
{
    // Fixed positions: in "HTTP/1.1 200 OK" the minor version is at 7, the status at 9 to 11 and
    // the reason from 13. Twelve characters, a line without a reason, are enough.
    if (!line.startsWith("HTTP/1.") || line.size() < 12 || line[8] != ' ')
        return false;
    minorVersion = line[7] - '0';
    bool ok = false;
    status = line.mid(9, 3).toInt(&ok);
    if (!ok || status < 100 || (line.size() > 12 && line[12] != ' '))
        return false;
    reason = line.mid(13).trimmed();
    return minorVersion >= 0 && minorVersion <= 9;
}

void HttpResponseParser::startBody()
{
    // These answers end with their head, whatever length they announce.
    if (status == 204 || status == 304 || status == 101) {
        stage = Stage::Done;
        return;
    }
    const QByteArray codings = joinedField("Transfer-Encoding");
    // Tests for null, not empty: a Transfer-Encoding field without a value is still present, and
    // fails below because its one empty element is not "chunked".
    if (!codings.isNull()) {
        // Nothing but chunked was asked for; any other coding is not the file as stored.
        const QList<QByteArray> parts = codings.split(',');
        if (!std::all_of(parts.cbegin(), parts.cend(), [](const QByteArray &part) {
                return part.trimmed().compare("chunked", Qt::CaseInsensitive) == 0;
            })) {
            fail();
            return;
        }
        // The chunks frame the body whatever a Content-Length says; a server that sends both
        // is not trusted with another answer on the same connection.
        framingDoubtful = !field("Content-Length").isNull();
        stage = Stage::ChunkSize;
        return;
    }
    const QByteArray announced = field("Content-Length");
    if (announced.isNull()) {
        stage = Stage::UntilClose;
        delimitedByClose = true;
        return;
    }
    bool ok = false;
    length = announced.toLongLong(&ok);
    // The values are compared as text, so a repeated "10" passes while "10" beside "010" fails.
    for (const auto &[name, value] : headerFields) {
        // Two different lengths: no way to tell where the body ends.
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0 && value != announced)
            ok = false;
    }
    if (!ok || length < 0) {
        fail();
        return;
    }
    remaining = length;
    // An empty body is complete at once, as no further byte would come to end it. Stage Length
    // therefore always starts with remaining above 0, and feed() advances on every turn.
    stage = length == 0 ? Stage::Done : Stage::Length;
}

// Adds to `head` up to and including the next newline. A line cut off by the end of the data stays
// there, with lineComplete false, and the next call continues it.
qsizetype HttpResponseParser::feedLine(QByteArrayView data, qsizetype limit)
{
    const qsizetype newline = data.indexOf('\n');
    const qsizetype take = newline < 0 ? data.size() : newline + 1;
    head.append(data.first(take));
    lineComplete = newline >= 0;
    if (head.size() > limit)
        fail();
    return take;
}

qsizetype HttpResponseParser::feedBody(QByteArrayView data, QByteArray &body)
{
    switch (stage) {
    case Stage::Length:
    case Stage::ChunkData:
    case Stage::UntilClose: {
        const qsizetype take = qsizetype(std::min<qint64>(plainBodyAhead(), data.size()));
        body.append(data.first(take));
        takeBody(take);
        return take;
    }
    case Stage::ChunkSize: {
        const qsizetype take = feedLine(data, MaxChunkLine);
        if (lineComplete && stage != Stage::Failed)
            chunkSizeLine();
        return take;
    }
    case Stage::ChunkEnd: {
        // Only the line end may follow a chunk's data, so two bytes are the limit and anything
        // else in them fails the answer.
        const qsizetype take = feedLine(data, 2);
        if (lineComplete && stage != Stage::Failed) {
            stage = WithoutLineEnd(head).isEmpty() ? Stage::ChunkSize : Stage::Failed;
            head.clear();
        }
        return take;
    }
    case Stage::Trailer: {
        // The limit shrinks by the lines already read, so the whole trailer is bounded, not just
        // one line. Its fields are dropped.
        const qsizetype take = feedLine(data, MaxHeadSize - trailerSize);
        if (lineComplete && stage != Stage::Failed) {
            trailerSize += head.size();
            stage = WithoutLineEnd(head).isEmpty() ? Stage::Done : Stage::Trailer;
            head.clear();
        }
        return take;
    }
    default:
        return 0;
    }
}

void HttpResponseParser::chunkSizeLine()
{
    QByteArray line = WithoutLineEnd(head);
    head.clear();
    // Extensions are ignored: "1a;name=x" gives 1a, a chunk of 26 bytes.
    const qsizetype extension = line.indexOf(';');
    if (extension >= 0)
        line.truncate(extension);
    bool ok = false;
    remaining = line.trimmed().toLongLong(&ok, 16);
    if (!ok || remaining < 0 || line.trimmed().isEmpty()) {
        fail();
        return;
    }
    stage = remaining == 0 ? Stage::Trailer : Stage::ChunkData;
}

qint64 HttpResponseParser::plainBodyAhead() const
{
    if (stage == Stage::UntilClose)
        return std::numeric_limits<qint64>::max();
    return stage == Stage::Length || stage == Stage::ChunkData ? remaining : 0;
}

// count must not exceed plainBodyAhead(): the stage changes only when remaining is exactly 0. A
// chunk of 5 taken as 3 and then 2 moves to ChunkEnd on the second call.
void HttpResponseParser::takeBody(qint64 count)
{
    received += count;
    if (stage == Stage::UntilClose)
        return;
    remaining -= count;
    if (remaining == 0)
        stage = stage == Stage::Length ? Stage::Done : Stage::ChunkEnd;
}

bool HttpResponseParser::endOfStream()
{
    if (stage == Stage::UntilClose)
        stage = Stage::Done;
    // The end of the connection completes only a body without a announced end; in any other
    // unfinished stage the answer is cut short and fails.
    if (stage != Stage::Done)
        fail();
    return stage == Stage::Done;
}

bool HttpResponseParser::keepAlive() const
{
    // An HTTP/1.0 answer is never kept, even if its Connection field asks for it.
    return stage == Stage::Done && !delimitedByClose && !framingDoubtful && minorVersion >= 1
        && !HasToken(joinedField("Connection"), "close");
}

QByteArray HttpResponseParser::joinedField(QByteArrayView name) const
{
    QByteArray joined;
    for (const auto &[key, value] : headerFields) {
        if (key.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        if (!joined.isNull())
            joined += ", ";
        // A field present without a value must still make the result non-null, which is how
        // startBody() tells it from an absent one.
        joined += value.isNull() ? QByteArray("") : value;
    }
    return joined;
}

QByteArray HttpResponseParser::field(QByteArrayView name) const
{
    for (const auto &[key, value] : headerFields) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}
