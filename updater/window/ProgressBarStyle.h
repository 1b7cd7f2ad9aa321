#pragma once

#include <QFont>
#include <QProxyStyle>
#include <QRect>
#include <QString>

#include <array>

// The style of the window's two progress bars, over the platform's own.
//
// The window's style sheet draws every text in white; the platform style draws the bar's empty
// part in its light base colour, so the percentage vanished on it. Here the empty part and the
// filled part are drawn in dark colours, whatever the platform, and the white text stands out
// at every value.
//
// QProgressBar asks its style for the text's rectangle at every setValue to decide whether to
// repaint, and the platform style measures the percentage text for that (text shaping). An
// update of thousands of small files moves the total bar once per file; the answers are kept
// here, since they depend only on the option's rectangle, text and font.
class ProgressBarStyle : public QProxyStyle {
public:
    // The grounds under the white text, dark enough for it (over 10:1) with the shading that
    // the platform style adds to them.
    static const QColor EmptyGround;
    static const QColor FilledGround;

    explicit ProgressBarStyle(QObject *parent = nullptr);

    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget = nullptr) const override;
    QRect subElementRect(SubElement element, const QStyleOption *option,
                         const QWidget *widget = nullptr) const override;

private:
    struct Measured {
        SubElement element = SE_CustomBase;
        QRect optionRect;
        QString text;
        bool textVisible = false;
        Qt::Alignment alignment;
        QStyle::State state;
        Qt::LayoutDirection direction = Qt::LeftToRight;
        QFont font;
        QRect result;
    };

    // Two bars, three elements each.
    mutable std::array<Measured, 6> measured;
    mutable size_t nextSlot = 0;
};
