#pragma once

#include <QString>

class QFontMetrics;

// The activity text fitted into `width` pixels: `prefix` and `suffix` stay whole and the name
// between them loses its middle to an ellipsis, so that both the start of a path and the
// file's own name stay readable. When even the prefix and suffix do not fit, the whole text
// is shortened in the middle.
QString ElideActivityText(const QString &prefix, const QString &name, const QString &suffix,
                          const QFontMetrics &metrics, int width);
