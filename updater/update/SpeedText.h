#pragma once

#include <QString>

// The text of the speed label: the average rate of a transfer that has received `bytes` in
// `elapsedMs` milliseconds, in bytes or in bits per second. Empty while nothing can be
// measured yet (no time has passed).
QString SpeedText(qint64 bytes, qint64 elapsedMs, bool inBytes);
