#include "ActivityLabelPaint.h"

#include "DeferredLabelText.h"
#include "ElideText.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QStyle>

namespace {
constexpr int NeighbourGap = 4; // pixels kept free before the speed text
} // namespace

ActivityLabelPaint::ActivityLabelPaint(QLabel *label, const QWidget *neighbour,
                                       PaintThrottle *throttle)
    : QObject(label)
    , label(label)
    , neighbour(neighbour)
    , deferred(new DeferredLabelText(label, throttle, [this] { return prefix + name + suffix; }))
{
    label->installEventFilter(this);
}

void ActivityLabelPaint::SetText(const QString &prefix, const QString &name, const QString &suffix)
{
    this->prefix = prefix;
    this->name = name;
    this->suffix = suffix;
    deferred->Changed();
}

void ActivityLabelPaint::Flush()
{
    deferred->Flush();
}

int ActivityLabelPaint::AvailableWidth() const
{
    const int width = label->contentsRect().width();
    if (!neighbour)
        return width;
    const int beforeNeighbour = neighbour->geometry().left() - label->geometry().left()
        - label->contentsRect().left() - NeighbourGap;
    return qBound(0, beforeNeighbour, width);
}

QString ActivityLabelPaint::ShownText() const
{
    const QString text = label->text();
    // A text set on the label directly has no parts: it is shortened as a whole.
    const bool parts = text == prefix + name + suffix;
    return ElideActivityText(parts ? prefix : QString(), parts ? name : text,
                             parts ? suffix : QString(), label->fontMetrics(), AvailableWidth());
}

// Draws the text as QLabel draws a plain one, with the label's own style, palette and
// alignment, in the part of the label before the neighbour.
bool ActivityLabelPaint::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != label || event->type() != QEvent::Paint || label->textFormat() == Qt::RichText)
        return false;
    QPainter painter(label);
    QRect area = label->contentsRect();
    area.setWidth(AvailableWidth());
    const int alignment = QStyle::visualAlignment(label->layoutDirection(), label->alignment());
    label->style()->drawItemText(&painter, area, alignment | Qt::TextSingleLine, label->palette(),
                                 label->isEnabled(), ShownText(), label->foregroundRole());
    return true;
}
