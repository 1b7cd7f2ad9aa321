#pragma once

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>

// Accepts every message box that the code under test opens, and records each as
// "title|text" (and its second line, the informative text, apart), so that a modal error box
// never blocks a test.
class MessageBoxCloser {
public:
    MessageBoxCloser()
    {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                auto *box = qobject_cast<QMessageBox *>(widget);
                if (box && box->isVisible()) {
                    texts.append(box->windowTitle() + QLatin1Char('|') + box->text());
                    causes.append(box->informativeText());
                    fits.append(TextFits(*box));
                    box->accept();
                }
            }
        });
        timer.start();
    }

    QStringList texts;
    QStringList causes;
    // Whether every word of the box's main text lies within its label: a word wider than the
    // label cannot be wrapped and runs off the box's edge.
    QList<bool> fits;

private:
    static bool TextFits(const QMessageBox &box)
    {
        for (const QLabel *label : box.findChildren<QLabel *>()) {
            if (label->text() != box.text())
                continue;
            const QFontMetrics metrics = label->fontMetrics();
            for (const QString &word : box.text().split(QLatin1Char(' '))) {
                if (metrics.horizontalAdvance(word) > label->contentsRect().width())
                    return false;
            }
            return true;
        }
        return false;
    }

    QTimer timer;
};
