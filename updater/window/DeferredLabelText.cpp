#include "DeferredLabelText.h"

#include "PaintThrottle.h"

#include <QLabel>
#include <QWidget>

DeferredLabelText::DeferredLabelText(QLabel *label, PaintThrottle *throttle,
                                     std::function<QString()> build)
    : QObject(label)
    , label(label)
    , build(std::move(build))
{
    connect(throttle, &PaintThrottle::aboutToPaint, this, &DeferredLabelText::Flush);
    due.setSingleShot(true);
    connect(&due, &QTimer::timeout, label, qOverload<>(&QWidget::update));
}

void DeferredLabelText::Changed()
{
    if (!label->isVisible()) {
        label->setText(build());
        changed = false;
        return;
    }
    // This change is newer than any text the label was given until now.
    textAtChange = label->text();
    if (changed)
        return;
    changed = true;
    // Asks for a paint, which flushes the text first; while the banner fades the window
    // paints every frame, and the text still changes only once per interval.
    const qint64 wait
        = sinceFlush.isValid() ? PaintThrottle::DefaultInterval - sinceFlush.elapsed() : 0;
    if (wait > 0)
        due.start(int(wait));
    else
        label->update();
}

void DeferredLabelText::Flush()
{
    if (!changed || due.isActive())
        return;
    changed = false;
    sinceFlush.start();
    // A text given to the label directly since the change is newer than this one.
    if (label->text() != textAtChange)
        return;
    label->setText(build());
}
