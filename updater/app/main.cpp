#include "Translation.h"
#include "network/DescriptorBudget.h"
#include "window/MainWindow.h"

#include <QApplication>
#include <QTranslator>

int main(int argc, char *argv[])
{
    // Before Qt starts its threads, each of which takes a descriptor.
    RaiseOpenFileLimit();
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
