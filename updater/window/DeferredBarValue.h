#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class PaintThrottle;
class QProgressBar;

// A progress bar value that changes far more often than the window paints: the total bar of an
// update of thousands of small files moves once per file. Each QProgressBar::setValue sends an
// accessibility notice and formats the bar's text to learn whether it must repaint, which cost
// more than the paints themselves. A value set after a quiet spell reaches the bar at once;
// the values set within an interval after it are merged into one, given to the bar when the
// window is about to paint or when the interval has passed, whichever comes first. The bar so
// never shows a value older than one interval. A hidden bar takes every value at once, as
// nothing would paint it.
class DeferredBarValue : public QObject {
    Q_OBJECT

public:
    DeferredBarValue(QProgressBar *bar, PaintThrottle *throttle);

    void SetValue(int value);
    // The last value set, whether the bar has it yet or not.
    int value() const;
    // Gives the bar its value now, if one is waiting.
    void Flush();

private:
    QProgressBar *bar;
    int waiting = 0;
    bool changed = false;
    QElapsedTimer sinceFlush;
    QTimer due;
};
