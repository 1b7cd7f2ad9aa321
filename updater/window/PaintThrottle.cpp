#include "PaintThrottle.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

PaintThrottle::PaintThrottle(QWidget *window, int interval)
    : QObject(window)
    , window(window)
    , interval(interval)
{
    pending.setSingleShot(true);
    connect(&pending, &QTimer::timeout, this, &PaintThrottle::ReleasePaint);
    window->installEventFilter(this);
}

void PaintThrottle::PaintEveryFrameFor(int duration)
{
    smoothUntil.setRemainingTime(duration);
    if (pending.isActive()) {
        pending.stop();
        ReleasePaint();
    }
}

// The widgets' repaint manager asks the window for a paint with an update request, and asks
// again only once that request has been handled. A request held back here therefore collects
// every change made until it is let through.
bool PaintThrottle::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != window || event->type() != QEvent::UpdateRequest)
        return false;
    const int wait = smoothUntil.hasExpired() ? interval : FrameInterval;
    if (releasing || !sinceLastPaint.isValid() || sinceLastPaint.elapsed() >= wait) {
        sinceLastPaint.start();
        // What changes now is painted with the rest: the request is still being handled.
        emit aboutToPaint();
        return false;
    }
    if (!pending.isActive())
        pending.start(wait - static_cast<int>(sinceLastPaint.elapsed()));
    return true;
}

void PaintThrottle::ReleasePaint()
{
    releasing = true;
    QEvent request(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(window, &request);
    releasing = false;
}
