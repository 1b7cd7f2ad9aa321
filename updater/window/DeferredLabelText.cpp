#include "DeferredLabelText.h"

#include "PaintThrottle.h"

#include <QLabel>

DeferredLabelText::DeferredLabelText(QLabel *label, PaintThrottle *throttle,
                                     std::function<QString()> build)
    : QObject(label)
    , label(label)
    , build(std::move(build))
{
    connect(throttle, &PaintThrottle::aboutToPaint, this, &DeferredLabelText::Flush);
}

void DeferredLabelText::Changed()
{
    if (!label->isVisible()) {
        label->setText(build());
        changed = false;
        return;
    }
    if (changed)
        return;
    changed = true;
    textAtChange = label->text();
    // Asks for a paint, which flushes the text first.
    label->update();
}

void DeferredLabelText::Flush()
{
    if (!changed)
        return;
    changed = false;
    // A text given to the label directly since the change is newer than this one.
    if (label->text() != textAtChange)
        return;
    label->setText(build());
}
