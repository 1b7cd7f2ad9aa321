/*
 * Takes apart a multipart/byteranges body that arrives in pieces of any size and hands the bytes
 * of each requested range to a sink, with their offset in the file. BoundaryOf gives the boundary
 * the parser is built with; Take then alternates between counted body bytes and text lines, which
 * TakeLine uses to move the state on. Broken is final: once a line, a part or the sink fails,
 * every later Take returns false.
 */
#include "MultipartRanges.h"

#include <QRegularExpression>

#include <cstring>

namespace {

// RFC 2046: 1 to 70 characters of a restricted set, the last not a blank.
bool IsValidBoundary(const QByteArray &boundary)
{
    static const QRegularExpression valid(QStringLiteral("^[0-9A-Za-z'()+_,\\-./:=? ]{0,69}"
                                                         "[0-9A-Za-z'()+_,\\-./:=?]$"));
    return valid.match(QString::fromLatin1(boundary)).hasMatch();
}

} // namespace

MultipartRanges::MultipartRanges(const QByteArray &boundary, const QList<ByteRange> &ranges,
                                 Sink receiver)
    : delimiter("--" + boundary)
    , asked(ranges)
    , taken(std::size_t(ranges.size()), false)
    , sink(std::move(receiver))
{
}

QByteArray MultipartRanges::BoundaryOf(const QByteArray &contentType)
{
    const QList<QByteArray> fields = contentType.split(';');
    if (fields.first().trimmed().toLower() != "multipart/byteranges")
        return {};
    for (qsizetype i = 1; i < fields.size(); ++i) {
        const QByteArray field = fields.at(i).trimmed();
        if (!field.toLower().startsWith("boundary="))
            continue;
        QByteArray value = field.mid(9);
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return IsValidBoundary(value) ? value : QByteArray();
    }
    return {};
}

// An allowance for all that is not range bytes, which FetchRangeBatch adds to its body limit.
// Lines are charged at full length, and one part more than asked covers the closing delimiter: 48
// ranges count as 49 parts.
qint64 MultipartRanges::MaximumOverhead(qsizetype parts)
{
    return (qint64(parts) + 1) * MaximumLine * (MaximumHeaderLines + 2)
        + MaximumLine * MaximumPreambleLines;
}

bool MultipartRanges::complete() const
{
    // Both tests are needed: a server may close the body properly after sending only some of the
    // parts. As no range is accepted twice, equal counts mean that all came.
    return state == State::Epilogue && done.size() == asked.size();
}

bool MultipartRanges::IsDelimiter(const QByteArray &text, bool *closing) const
{
    if (!text.startsWith(delimiter))
        return false;
    QByteArray rest = text.mid(delimiter.size());
    *closing = rest.startsWith("--");
    if (*closing)
        rest = rest.mid(2);
    // Transport padding: blanks and tabs may follow.
    for (const char c : rest) {
        // Other text means a longer boundary that merely starts alike: with the boundary "ab", the
        // line "--abc" is no delimiter.
        if (c != ' ' && c != '\t')
            return false;
    }
    return true;
}

bool MultipartRanges::StartPart(const QByteArray &contentRange)
{
    // Nineteen digits at most always fit into 64 bits, so the conversions below cannot overflow.
    // The total after the slash is not compared with anything.
    static const QRegularExpression form(
        QStringLiteral("^bytes (\\d{1,19})-(\\d{1,19})/(\\d+|\\*)$"));
    const QRegularExpressionMatch match = form.match(QString::fromLatin1(contentRange));
    if (!match.hasMatch())
        return false;
    const quint64 from = match.captured(1).toULongLong();
    const quint64 to = match.captured(2).toULongLong();
    for (qsizetype i = 0; i < asked.size(); ++i) {
        const ByteRange &range = asked.at(i);
        // Parts may come in any order, but each must match a range exactly. The end in
        // Content-Range is inclusive: offset 100 and length 50 match "bytes 100-149".
        if (!taken[std::size_t(i)] && range.offset == from && range.length > 0
            && range.offset + range.length - 1 == to) {
            taken[std::size_t(i)] = true;
            partIndex = i;
            bodyAt = from;
            bodyLeft = range.length;
            return true;
        }
    }
    return false; // a stretch not asked for, or one that came already
}

bool MultipartRanges::TakeLine(const QByteArray &text)
{
    bool closing = false;
    switch (state) {
    case State::Preamble:
        if (IsDelimiter(text, &closing)) {
            state = closing ? State::Epilogue : State::Headers;
            lines = 0;
            partIndex = -1;
            return true;
        }
        return ++lines <= MaximumPreambleLines;
    case State::Headers: {
        if (text.isEmpty()) {
            if (partIndex < 0)
                return false; // a part without Content-Range
            state = State::Body;
            return true;
        }
        if (++lines > MaximumHeaderLines)
            return false;
        const qsizetype colon = text.indexOf(':');
        // A second Content-Range in the same part is refused, since partIndex is already set.
        if (colon > 0 && text.left(colon).trimmed().toLower() == "content-range")
            return partIndex < 0 && StartPart(text.mid(colon + 1).trimmed());
        return true;
    }
    case State::AfterBody:
        // The line break before the delimiter belongs to the delimiter.
        if (!text.isEmpty())
            return false;
        state = State::Delimiter;
        return true;
    case State::Delimiter:
        if (!IsDelimiter(text, &closing))
            return false;
        state = closing ? State::Epilogue : State::Headers;
        lines = 0;
        partIndex = -1;
        return true;
    case State::Body:
    case State::Epilogue:
    case State::Broken:
        break;
    }
    return false;
}

bool MultipartRanges::Take(const char *data, qint64 size)
{
    qint64 at = 0;
    while (at < size && state != State::Broken) {
        if (state == State::Epilogue)
            return true; // whatever follows the closing line is not looked at
        if (state == State::Body) {
            // The body is measured by its length, so bytes in it that look like a delimiter do no
            // harm. With 300 bytes left and 1000 at hand, 300 go to the sink and the other 700 are
            // read on as lines.
            const qint64 count = qint64(qMin<quint64>(bodyLeft, quint64(size - at)));
            if (!sink(bodyAt, data + at, count)) {
                state = State::Broken;
                break;
            }
            at += count;
            bodyAt += quint64(count);
            bodyLeft -= quint64(count);
            if (bodyLeft == 0) {
                // Only a part whose last byte the sink accepted is listed; one cut off midway
                // stays missing and is fetched again.
                done.append(asked.at(partIndex));
                state = State::AfterBody;
            }
            continue;
        }
        const char *end = static_cast<const char *>(memchr(data + at, '\n', size_t(size - at)));
        const qint64 stop = end ? qint64(end - data) : size;
        line.append(data + at, stop - at);
        at = end ? stop + 1 : size;
        // Tested before the line break is found, so a line that never ends cannot keep growing
        // from call to call.
        if (line.size() > MaximumLine) {
            state = State::Broken;
            break;
        }
        // The unfinished line stays in the member until the next call brings its rest.
        if (!end)
            break;
        if (line.endsWith('\r'))
            line.chop(1);
        const QByteArray text = line;
        line.clear();
        if (!TakeLine(text))
            state = State::Broken;
    }
    return state != State::Broken;
}
