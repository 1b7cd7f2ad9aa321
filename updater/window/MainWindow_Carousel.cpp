#include "MainWindow.h"

#include "PaintThrottle.h"
#include "ui_MainWindow.h"

#include <QGraphicsOpacityEffect>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTimer>

namespace {
constexpr int pictureCount = 4;
constexpr int fadeDuration = 1850; // ms

QIcon IndicatorIcon(bool selected)
{
    return QIcon(selected ? QStringLiteral(":/Transition/Resources/selected.bmp")
                          : QStringLiteral(":/Transition/Resources/unselected.bmp"));
}
} // namespace

void MainWindow::CreateBackgroundButtons()
{
    for (int n = 1; n <= pictureCount; ++n) {
        auto *button = new QPushButton(ui->centralWidget);
        button->setObjectName(QString::number(n));
        button->setFlat(true);
        button->setIcon(IndicatorIcon(n == 1));
        button->setGeometry(5 + 14 * (n - 1), 4, 10, 10);
        connect(button, &QPushButton::clicked, this, &MainWindow::ChangeCurrentBackgroundImage);
        backgroundButtons.append(button);
    }
}

void MainWindow::updateBackground()
{
    const int from = currentBackground;
    currentBackground = from + 1;
    if (currentBackground > pictureCount)
        currentBackground = 1;
    SwitchBackground(from, currentBackground);
}

void MainWindow::ChangeCurrentBackgroundImage()
{
    // The indicator buttons are named after their picture number.
    const QObject *button = sender();
    if (!button)
        return;
    const int number = button->objectName().toInt();
    if (number != currentBackground)
        SwitchBackground(currentBackground, number);
    currentBackground = number;

    // A click, even on the picture already shown, gives it a full interval.
    backgroundTimer->stop();
    backgroundTimer->start(backgroundInterval);
}

void MainWindow::SwitchBackground(int from, int to)
{
    const QPixmap picture
        = QPixmap::fromImage(QImage(QStringLiteral(":/Background/Resources/%1.png").arg(to)));

    if (paintThrottle)
        paintThrottle->PaintEveryFrameFor(fadeDuration + PaintThrottle::DefaultInterval);
    // The new picture goes onto the label that is not showing the current one.
    if (frontLabel == 2) {
        ui->lb_bg_img1->setPixmap(picture);
        ui->lb_bg_img1->setVisible(true);
        FadeWidget(0.0, 1.0, ui->lb_bg_img1);
        FadeWidget(1.0, 0.0, ui->lb_bg_img2);
        frontLabel = 1;
    } else {
        ui->lb_bg_img2->setPixmap(picture);
        ui->lb_bg_img2->setVisible(true);
        FadeWidget(0.0, 1.0, ui->lb_bg_img2);
        FadeWidget(1.0, 0.0, ui->lb_bg_img1);
        frontLabel = 2;
    }

    backgroundButtons.at(from - 1)->setIcon(IndicatorIcon(false));
    backgroundButtons.at(to - 1)->setIcon(IndicatorIcon(true));
}

void MainWindow::FadeWidget(double start, double end, QWidget *widget)
{
    // Installing the effect destroys the widget's previous one; an animation still running on
    // that one stops as its target goes away and deletes itself.
    auto *effect = new QGraphicsOpacityEffect(this);
    widget->setGraphicsEffect(effect);

    auto *animation = new QPropertyAnimation(effect, "opacity", this);
    animation->setDuration(fadeDuration);
    animation->setStartValue(start);
    animation->setEndValue(end);
    animation->setEasingCurve(QEasingCurve::OutQuad);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}
