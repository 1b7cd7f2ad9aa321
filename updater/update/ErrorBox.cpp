#include "SequenceMessages.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>

namespace {

// Every run without blanks wider than the box's text column loses its middle there; the
// rest of the text stays as it is.
QString WithNarrowWords(const QString &text)
{
    const QFontMetrics metrics(QApplication::font("QMessageBox"));
    const int width = BoxNameWidth();
    QStringList words = text.split(QLatin1Char(' '));
    for (QString &word : words) {
        if (metrics.horizontalAdvance(word) > width)
            word = metrics.elidedText(word, Qt::ElideMiddle, width);
    }
    return words.join(QLatin1Char(' '));
}

} // namespace

void ShowError(const QString &text, const QString &cause)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Erreur"), text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(WithNarrowWords(cause));
    // The informative text has no format of its own in QMessageBox's interface.
    if (auto *informative = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    box.exec();
}

// The box grows to half the screen's width at most.
int BoxNameWidth()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    const int screenWidth = screen ? screen->availableGeometry().width() : 640;
    return qMax(120, qMin(screenWidth / 2, 500) - 120); // beside the icon and the margins
}
