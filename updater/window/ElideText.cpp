#include "ElideText.h"

#include <QFontMetrics>

QString ElideActivityText(const QString &prefix, const QString &name, const QString &suffix,
                          const QFontMetrics &metrics, int width)
{
    const QString whole = prefix + name + suffix;
    if (metrics.horizontalAdvance(whole) <= width)
        return whole;
    const QString ellipsis(QChar(0x2026));
    // Kerning across the joins can make the joined text a pixel or two wider than its parts.
    int room = width - metrics.horizontalAdvance(prefix + suffix);
    while (room > metrics.horizontalAdvance(ellipsis)) {
        const QString fitted = prefix + metrics.elidedText(name, Qt::ElideMiddle, room) + suffix;
        if (metrics.horizontalAdvance(fitted) <= width)
            return fitted;
        room -= 2;
    }
    return metrics.elidedText(whole, Qt::ElideMiddle, width);
}
