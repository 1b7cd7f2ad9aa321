#include "ProgressBarStyle.h"

#include <QPainter>
#include <QStyleOptionProgressBar>
#include <QWidget>

const QColor ProgressBarStyle::EmptyGround(0x1e, 0x1e, 0x1e);
const QColor ProgressBarStyle::FilledGround(0x17, 0x3c, 0x6e);

ProgressBarStyle::ProgressBarStyle(QObject *parent)
{
    setParent(parent);
}

void ProgressBarStyle::drawControl(ControlElement element, const QStyleOption *option,
                                   QPainter *painter, const QWidget *widget) const
{
    const auto *bar = qstyleoption_cast<const QStyleOptionProgressBar *>(option);
    const bool part = element == CE_ProgressBarGroove || element == CE_ProgressBarContents
        || element == CE_ProgressBarLabel;
    if (!bar || !part) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    // Every colour group: an inactive window keeps the same grounds.
    QStyleOptionProgressBar dark(*bar);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        dark.palette.setColor(group, QPalette::Base, EmptyGround);
        dark.palette.setColor(group, QPalette::Window, EmptyGround);
        dark.palette.setColor(group, QPalette::Button, EmptyGround);
        dark.palette.setColor(group, QPalette::Highlight, FilledGround);
    }
    QProxyStyle::drawControl(element, &dark, painter, widget);
}

QRect ProgressBarStyle::subElementRect(SubElement element, const QStyleOption *option,
                                       const QWidget *widget) const
{
    const auto *bar = qstyleoption_cast<const QStyleOptionProgressBar *>(option);
    const bool part = element == SE_ProgressBarGroove || element == SE_ProgressBarContents
        || element == SE_ProgressBarLabel;
    if (!bar || !part || !widget)
        return QProxyStyle::subElementRect(element, option, widget);

    const QFont &font = widget->font();
    for (const Measured &entry : measured) {
        if (entry.element == element && entry.optionRect == bar->rect && entry.text == bar->text
            && entry.textVisible == bar->textVisible && entry.alignment == bar->textAlignment
            && entry.state == bar->state && entry.direction == bar->direction && entry.font == font)
            return entry.result;
    }
    Measured &entry = measured[nextSlot];
    nextSlot = (nextSlot + 1) % measured.size();
    entry = {element,    bar->rect,      bar->text, bar->textVisible, bar->textAlignment,
             bar->state, bar->direction, font,      QRect()};
    entry.result = QProxyStyle::subElementRect(element, option, widget);
    return entry.result;
}
