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
    // This change is newer than any text the label was given until now.
    textAtChange = label->text();
    if (changed)
        return;
    changed = true;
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
