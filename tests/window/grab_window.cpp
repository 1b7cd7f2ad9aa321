// Takes the screenshots of the README: the window as it looks right after start-up, in the
// language of the system locale, optionally after a click on the indicator of another banner
// picture. Not a test; build and run it by hand:
//
//   cmake --build <build dir> --target grab_window
//   LANG=fr_FR.UTF-8 LC_ALL=fr_FR.UTF-8 QT_QPA_PLATFORM=offscreen
//       <build dir>/tests/window/grab_window docs/window-fr.png [PICTURE]   (one command line)
#include "app/Translation.h"
#include "window/MainWindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPixmap>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTranslator>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: grab_window OUTPUT.png [PICTURE]\n");
        return 2;
    }
    const QString picture = argc == 3 ? QString::fromLocal8Bit(argv[2]) : QString();
    const QString output = QDir::current().absoluteFilePath(QString::fromLocal8Bit(argv[1]));

    // The update sequence asks a loopback server that never answers, so the window stays in
    // its first state while it is grabbed.
    QTcpServer silentServer;
    if (!silentServer.listen(QHostAddress::LocalHost))
        return 1;
    QTemporaryDir directory;
    QDir::setCurrent(directory.path());
    QFile config(QStringLiteral("config.ini"));
    if (!config.open(QIODevice::WriteOnly))
        return 1;
    config.write("[Config]\nServerWhereDownload=http://127.0.0.1:"
                 + QByteArray::number(silentServer.serverPort()) + "\n");
    config.close();

    QTranslator translator;
    InstallTranslation(application, translator);
    MainWindow window;
    window.show();
    int settleTime = 300;
    if (!picture.isEmpty()) {
        if (auto *indicator = window.findChild<QPushButton *>(picture))
            indicator->click();
        settleTime = 2200; // past the end of the cross-fade
    }
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < settleTime)
        QApplication::processEvents(QEventLoop::AllEvents, 50);

    if (!window.grab().save(output, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(output));
        return 1;
    }
    return 0;
}
