#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class PaintThrottle;
class QLabel;

// A label text that changes far more often than the window paints (the speed, the caption's
// bytes, the activity text of an update of thousands of small files). Changed() only marks it;
// the text is built and given to the label when the window is about to paint, so each paint
// shows the state of that moment and the texts in between are never built. A label of a hidden
// window gets its text at once, as nothing would paint it.
class DeferredLabelText : public QObject {
    Q_OBJECT

public:
    DeferredLabelText(QLabel *label, PaintThrottle *throttle, std::function<QString()> build);

    void Changed();
    // Gives the label its text now, if it changed since it was last given.
    void Flush();

private:
    QLabel *label;
    std::function<QString()> build;
    bool changed = false;
    QString textAtChange;
    QElapsedTimer sinceFlush;
    QTimer due; // asks for the paint once an interval has passed since the last text
};
