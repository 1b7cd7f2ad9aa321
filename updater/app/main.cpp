#include "Settings.h"
#include "Translation.h"
#include "WriteLog.h"
#include "network/DescriptorBudget.h"
#include "update/ExitStatus.h"
#include "window/MainWindow.h"

#include <QApplication>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    // Before Qt starts its threads, each of which takes a descriptor.
    RaiseOpenFileLimit();
    // Too few for the toolkit: a clear end rather than GLib's abort part-way through.
    const int left = DescriptorsLeft();
    if (left < ToolkitDescriptors) {
        const QString line = QStringLiteral("Trop peu de fichiers ouverts permis par le système "
                                            "(%1 libres, %2 nécessaires) : mise à jour non lancée.")
                                 .arg(left)
                                 .arg(ToolkitDescriptors);
        WriteLog(LogText(line));
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
        return int(ExitStatus::TooFewOpenFiles);
    }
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
        // Once the game runs, the run has left everything it leaves on disk: the state, the
        // log (written line by line), the folder swept. Taking the window, the scan's thread,
        // the network and the toolkit down piece by piece only makes the player wait: half of
        // what follows the game's start (5 of a real game's 11 ms, 16 of 41 ms for 200,000
        // entries). Only the private copy of config.ini has to go.
        if (result == int(ExitStatus::GameStarted)) {
            ForgetSettings();
            std::fflush(nullptr);
            std::_Exit(result);
        }
    }
    return result;
}
