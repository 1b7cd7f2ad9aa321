#pragma once

#include "network/TransferRequest.h"

// A 206 answer for exactly the bytes FROM to TO that were asked for: "bytes FROM-TO/TOTAL". A
// server that answers another stretch, a shorter one or a whole file (200) does not answer
// ranges, however its Content-Range starts.
inline bool IsAnswerForRange(const TransferResult &answer, qint64 from, qint64 to)
{
    return answer.httpStatus == 206
        && answer.contentRange.startsWith("bytes " + QByteArray::number(from) + '-'
                                          + QByteArray::number(to) + '/');
}

// The total after the slash of a 206 answer's Content-Range ("bytes FROM-TO/TOTAL"); -1 when
// there is none or it is "*".
inline qint64 RangeAnswerTotal(const TransferResult &answer)
{
    const qsizetype slash = answer.contentRange.lastIndexOf('/');
    if (slash < 0)
        return -1;
    bool ok = false;
    const qint64 total = answer.contentRange.mid(slash + 1).trimmed().toLongLong(&ok);
    return ok ? total : -1;
}
