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
