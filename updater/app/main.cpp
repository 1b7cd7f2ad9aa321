#include "Translation.h"
#include "window/MainWindow.h"

#include <QApplication>
#include <QTranslator>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QTranslator translator;
    InstallTranslation(application, translator);

    // The window is destroyed before the translator, which outlives every translated text.
    int result = 0;
    {
        MainWindow window;
        window.show();
        application.exec();
        result = window.ExitCode();
    }
    return result;
}
