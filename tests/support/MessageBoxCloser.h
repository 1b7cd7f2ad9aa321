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
                    fits.append(TextFits(*box, box->text())
                                && (box->informativeText().isEmpty()
                                    || TextFits(*box, box->informativeText())));
                    plain.append(IsPlainText(*box));
                    box->accept();
                }
            }
        });
        timer.start();
    }

    QStringList texts;
    QStringList causes;
    // Whether every word of the box's main and informative texts lies within its label: a
    // word wider than the label cannot be wrapped and runs off the box's edge.
    QList<bool> fits;
    // Whether every label that shows text shows it as plain text, never as markup.
    QList<bool> plain;

private:
    static bool TextFits(const QMessageBox &box, const QString &text)
    {
        for (const QLabel *label : box.findChildren<QLabel *>()) {
            if (label->text() != text)
                continue;
            const QFontMetrics metrics = label->fontMetrics();
            for (const QString &word : text.split(QLatin1Char(' '))) {
                if (metrics.horizontalAdvance(word) > label->contentsRect().width())
                    return false;
            }
            return true;
        }
        return false;
    }

    static bool IsPlainText(const QMessageBox &box)
    {
        for (const QLabel *label : box.findChildren<QLabel *>()) {
            if (!label->text().isEmpty() && label->textFormat() != Qt::PlainText)
                return false;
        }
        return true;
    }

    QTimer timer;
};
