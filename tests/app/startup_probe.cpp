// Starts the updater's window the way the program does (same catalogue choice, same window)
// and prints the texts it shows right after start-up, one "name=text" line each, in UTF-8.
#include "app/Translation.h"
#include "window/MainWindow.h"

#include <QApplication>
#include <QLabel>
#include <QTranslator>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QTranslator translator;
    InstallTranslation(application, translator);

    MainWindow window;
    window.show();
    const auto label = [&window](const char *name) {
        return window.findChild<QLabel *>(QString::fromLatin1(name))->text();
    };
    const QString lines = QStringLiteral("title=") + window.windowTitle()
        + QStringLiteral("\nLb_currentFile=") + label("Lb_currentFile")
        + QStringLiteral("\nLb_currentFile_2=") + label("Lb_currentFile_2")
        + QStringLiteral("\nLb_speed=") + label("Lb_speed") + QLatin1Char('\n');
    std::fputs(lines.toUtf8().constData(), stdout);
    return 0;
}
