#pragma once

#include <QApplication>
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
                    box->accept();
                }
            }
        });
        timer.start();
    }

    QStringList texts;
    QStringList causes;

private:
    QTimer timer;
};
