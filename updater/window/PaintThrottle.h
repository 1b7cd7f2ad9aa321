#pragma once

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class QWidget;

// Paints a window at most once per interval, and once per animation frame while an animation
// plays. Qt paints a
// window whenever something in it changed and the event loop turns; an update of thousands of
// small files changes the labels and bars once per file, and every paint of this window
// redraws its styled labels and the banner behind the see-through bars, a few milliseconds
// each. The changes made within an interval are merged into one paint at its end, so the window
// never shows a state older than one interval; a change after a quiet spell is painted at once.
class PaintThrottle : public QObject {
    Q_OBJECT

public:
    static constexpr int DefaultInterval = 100; // ms
    // Qt's animations advance every 16 ms: a fade needs no more paints than that, however
    // many files end meanwhile.
    static constexpr int FrameInterval = 16; // ms

    explicit PaintThrottle(QWidget *window, int interval = DefaultInterval);

    // For the next duration every animation frame is painted, as a fade needs.
    void PaintEveryFrameFor(int duration);

signals:
    // The window is about to paint: texts built only for the screen are due now.
    void aboutToPaint();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void ReleasePaint();

    QWidget *window;
    // Not pending.interval(): starting the timer for the rest of an interval changes that.
    const int interval;
    QTimer pending;
    QElapsedTimer sinceLastPaint;
    QDeadlineTimer smoothUntil;
    bool releasing = false;
};
