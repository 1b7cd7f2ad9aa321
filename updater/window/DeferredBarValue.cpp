/*
 * A value passes through SetValue to the bar directly, or waits until the throttle's paint signal
 * or the one-shot timer calls Flush, and the later of the two finds nothing to do.
 */
#include "DeferredBarValue.h"

#include "PaintThrottle.h"
#include "update/ProgressBarValue.h"

#include <QProgressBar>

DeferredBarValue::DeferredBarValue(QProgressBar *bar, PaintThrottle *throttle)
    : QObject(bar)
    , bar(bar)
{
    connect(throttle, &PaintThrottle::aboutToPaint, this, &DeferredBarValue::Flush);
    due.setSingleShot(true);
    connect(&due, &QTimer::timeout, this, &DeferredBarValue::Flush);
}

void DeferredBarValue::SetValue(int value)
{
    waiting = value;
    changed = true;
    const qint64 wait
        = sinceFlush.isValid() ? PaintThrottle::DefaultInterval - sinceFlush.elapsed() : 0;
    if (wait <= 0 || !bar->isVisible())
        Flush();
    else if (!due.isActive())
        due.start(int(wait));
}

int DeferredBarValue::value() const
{
    return changed ? waiting : bar->value();
}

void DeferredBarValue::Flush()
{
    if (!changed)
        return;
    changed = false;
    // A timer left running would cut the next value's wait short, as SetValue does not restart an
    // active one.
    due.stop();
    sinceFlush.start();
    SetProgressBarValue(bar, waiting);
}
