// Takes the README's screenshots of a real update: runs the updater's window in GAME_DIR (whose
// config.ini names the update server) and grabs the window after AFTER_MS milliseconds, or the
// first error message box that the run shows. Not a test; build and run it by hand, under
// Xvfb or on Qt's offscreen platform, against a server slow enough to be caught mid-update:
//
//   cmake --build <build dir> --target grab_update
//   LANG=fr_FR.UTF-8 <build dir>/tests/window/grab_update GAME_DIR OUTPUT.png 8000
//   LANG=fr_FR.UTF-8 <build dir>/tests/window/grab_update GAME_DIR OUTPUT.png message
#include "app/Translation.h"
#include "window/MainWindow.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPixmap>
#include <QTimer>
#include <QTranslator>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: grab_update GAME_DIR OUTPUT.png AFTER_MS|message\n");
        return 2;
    }
    const QString output = QDir::current().absoluteFilePath(QString::fromLocal8Bit(argv[2]));
    const QString when = QString::fromLocal8Bit(argv[3]);
    if (!QDir::setCurrent(QString::fromLocal8Bit(argv[1])))
        return 2;

    QTranslator translator;
    InstallTranslation(application, translator);
    int result = 1;
    const auto save = [&](QWidget *widget) { result = widget->grab().save(output, "PNG") ? 0 : 1; };
    MainWindow window;
    window.show();
    QTimer watch;
    if (when == QLatin1String("message")) {
        QObject::connect(&watch, &QTimer::timeout, [&] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                auto *box = qobject_cast<QMessageBox *>(widget);
                if (box && box->isVisible()) {
                    save(box);
                    box->accept();
                }
            }
        });
        watch.start(50);
    } else {
        QTimer::singleShot(when.toInt(), [&] {
            save(&window);
            window.close();
        });
    }
    application.exec();
    return result;
}
