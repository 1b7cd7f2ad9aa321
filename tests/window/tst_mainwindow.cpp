/*
 * Builds the updater's window again for each test and inspects it from inside: its texts and
 * plural forms in both languages, the form's layout and resources, the shortened activity text,
 * the readability of the bars and the banner carousel. A loopback server accepts connections
 * without answering, which keeps the update sequence from changing the window meanwhile. Tests
 * choose a language through CreateWindow, then call the window's own methods or click its buttons,
 * and compare the widgets' state or grabbed pixels. What a test opens is taken down in cleanup,
 * window first.
 */
#include "ui_MainWindow.h"
#include "window/ActivityLabelPaint.h"
#include "window/ElideText.h"
#include "window/MainWindow.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QGraphicsOpacityEffect>
#include <QMessageBox>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QStatusBar>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <QtEndian>

#include <cmath>
#include <memory>

namespace {

const QString selectedIcon = QStringLiteral(":/Transition/Resources/selected.bmp");
const QString unselectedIcon = QStringLiteral(":/Transition/Resources/unselected.bmp");

// Pictures are numbered from 1. The fixed format matters because images of different formats never
// compare equal, and picture 1 has an alpha channel while the others have none.
QImage Picture(int number)
{
    return QImage(QStringLiteral(":/Background/Resources/%1.png").arg(number))
        .convertToFormat(QImage::Format_ARGB32);
}

// Gives the pixmap set on the label, not what is painted: a background from the style sheet does
// not appear here.
QImage Shown(const QLabel *label)
{
    return label->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
}

// 10 by 10 is the size of the indicator bitmaps, so nothing is scaled. RGB32 leaves alpha out of
// the comparison with BitmapImage.
QImage IconImage(const QIcon &icon)
{
    return icon.pixmap(QSize(10, 10)).toImage().convertToFormat(QImage::Format_RGB32);
}

QImage BitmapImage(const QString &path)
{
    return QImage(path).convertToFormat(QImage::Format_RGB32);
}

// Relative luminance and contrast ratio as the web's accessibility guidelines define them.
double RelativeLuminance(const QColor &color)
{
    // Undoes the sRGB transfer curve for a channel between 0 and 1; the weighted sum below is then
    // 0 for black and 1 for white.
    const auto linear = [](double channel) {
        return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF())
        + 0.0722 * linear(color.blueF());
}

double ContrastRatio(const QColor &a, const QColor &b)
{
    // The order of the arguments does not matter. The result runs from 1 for equal luminance to 21
    // for white on black: (1 + 0.05) / (0 + 0.05).
    const double la = RelativeLuminance(a);
    const double lb = RelativeLuminance(b);
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}

double Opacity(const QWidget *label)
{
    // -1 stands for a label without an opacity effect and cannot be mistaken for a real opacity,
    // which lies between 0 and 1.
    const auto *effect = qobject_cast<QGraphicsOpacityEffect *>(label->graphicsEffect());
    return effect ? effect->opacity() : -1.0;
}

// A plural text of the window in the catalogue of `language`, for `count`.
bool TranslatePlural(const QString &language, const char *source, int count, QString &found)
{
    // The result comes back through a parameter and failure as false, since QVERIFY needs a
    // function returning void; the callers wrap the call in it.
    QTranslator catalogue;
    if (!catalogue.load(QStringLiteral(":/Translation/zey.updater.gui_%1.qm").arg(language)))
        return false;
    // The translator installed last is searched first, so this catalogue answers the lookup.
    QApplication::installTranslator(&catalogue);
    // The count selects the plural form and replaces %n; a %1 in the text is left for the caller
    // to fill.
    found = QCoreApplication::translate("MainWindow", source, nullptr, count);
    QApplication::removeTranslator(&catalogue);
    return true;
}

} // namespace

// The window as built by its constructor: form, catalogue texts, carousel. Each test gets a
// fresh window in a fresh working directory whose config.ini names one loopback server that
// accepts the manifest request and never answers, so the update sequence waits quietly.
class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    // QTest calls this once before all tests, and init and cleanup around each test and each of
    // its data rows.
    void initTestCase();
    void init();
    void cleanup();

    void texts_data();
    void texts();
    void catalogue_data();
    void catalogue();
    void pluralForms_data();
    void pluralForms();
    void givenUpPluralForms_data();
    void givenUpPluralForms();
    void sizeLimits();
    void widgets_data();
    void widgets();
    void stackingOrder();
    void styleSheet();
    void windowIcon();
    void resources_data();
    void resources();
    void longActivityTextEndsBeforeSpeed();
    void elision_data();
    void elision();
    void totalCaption_data();
    void totalCaption();
    void percentageReadable_data();
    void percentageReadable();

    void carouselAtStart();
    void timerTurnsTheCarousel();
    void ticks_data();
    void ticks();
    void crossFade();
    void clickOnAnotherPicture();
    void clickOnThePictureShown();
    void clicksDuringAFade();

private:
    // Declared outside the slots section, so QTest does not take these helpers for tests.
    void CreateWindow(const QString &language);
    void CheckIndicators(int selected);
    void LetTimeRunOut();
    void CheckTimerRestarted();
    void WaitForFadesToEnd();

    // Owned by hand: made in init and deleted in cleanup, after the working directory has moved
    // away from it.
    QTemporaryDir *directory = nullptr;
    QString previousDirectory;
    // Stays empty in tests that load a catalogue themselves and never call CreateWindow; cleanup
    // allows for that.
    std::unique_ptr<QTranslator> translator;
    std::unique_ptr<MainWindow> window;
    QTimer messageBoxCloser;
    QTcpServer silentServer;
    // The accepted sockets stay open here without a reply until the test's window is gone.
    QList<QTcpSocket *> heldConnections;
};

void TestMainWindow::initTestCase()
{
    // By default, closing the last visible window asks the application to quit; here one window
    // after another comes and goes while the tests still need event loops.
    QApplication::setQuitOnLastWindowClosed(false);
    // No port is given, so the system picks a free one, which init then writes into config.ini.
    QVERIFY(silentServer.listen(QHostAddress::LocalHost));
    connect(&silentServer, &QTcpServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, hence the loop until none is left.
        while (QTcpSocket *connection = silentServer.nextPendingConnection())
            heldConnections.append(connection);
    });

    // Should the update sequence still report a failure in a message box, nobody is there to
    // click it away.
    connect(&messageBoxCloser, &QTimer::timeout, this, [] {
        // A modal box runs an event loop of its own, in which this timer still fires and can close
        // it.
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
            box->done(QMessageBox::Ok);
    });
    messageBoxCloser.start(20);
}

// The steps build on each other: the old directory is noted before the change, and config.ini has
// a relative path, so it lands in the new one.
void TestMainWindow::init()
{
    previousDirectory = QDir::currentPath();
    directory = new QTemporaryDir;
    QVERIFY(directory->isValid());
    QVERIFY(QDir::setCurrent(directory->path()));
    // The file object is local: its destructor flushes and closes the file before a test creates
    // the window.
    QFile config(QStringLiteral("config.ini"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("[Config]\nServerWhereDownload=http://127.0.0.1:"
                 + QByteArray::number(silentServer.serverPort()) + "\n");
}

void TestMainWindow::cleanup()
{
    // The window goes first, while its server connection, translator and working directory still
    // exist. Were the sockets deleted before it, the update sequence could see its request fail.
    window.reset();
    qDeleteAll(heldConnections);
    heldConnections.clear();
    if (translator)
        QApplication::removeTranslator(translator.get());
    translator.reset();
    // The directory is left before it is deleted, because some platforms refuse to remove a
    // process's current directory.
    QDir::setCurrent(previousDirectory);
    delete directory;
    directory = nullptr;
}

void TestMainWindow::CreateWindow(const QString &language)
{
    translator = std::make_unique<QTranslator>();
    QVERIFY(translator->load(QStringLiteral(":/Translation/zey.updater.gui_%1.qm").arg(language)));
    // The catalogue has to be in place before the constructor runs, as the tests read the texts
    // straight after it.
    QApplication::installTranslator(translator.get());
    window = std::make_unique<MainWindow>();
}

void TestMainWindow::texts_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("activity");
    QTest::addColumn<QString>("caption");

    QTest::newRow("fr") << QStringLiteral("fr") << QStringLiteral("Mise \u00e0 jour...")
                        << QStringLiteral(
                               "R\u00e9cup\u00e9ration du fichier de mise \u00e0 jour...")
                        << QStringLiteral("Progression totale");
    QTest::newRow("en") << QStringLiteral("en") << QStringLiteral("Updating...")
                        << QStringLiteral("Retrieving the update file...")
                        << QStringLiteral("Total Progression");
}

void TestMainWindow::texts()
{
    QFETCH(QString, language);
    QFETCH(QString, title);
    QFETCH(QString, activity);
    QFETCH(QString, caption);

    CreateWindow(language);
    QCOMPARE(window->windowTitle(), title);
    QCOMPARE(window->ui->Lb_currentFile->text(), activity);
    QCOMPARE(window->ui->Lb_currentFile_2->text(), caption);
    QCOMPARE(window->ui->Lb_speed->text(), QString());
    // The update sequence hides both bars until it knows what to download.
    QVERIFY(!window->ui->progressBarTotal->isVisibleTo(window.get()));
    // The window is not shown here, so isVisible would be false for everything; isVisibleTo tells
    // whether the bar itself was hidden.
    QVERIFY(!window->ui->progressBarFile->isVisibleTo(window.get()));
    // The form's catalogue has a "TextLabel" entry; no such placeholder may remain on the picture
    // labels.
    QCOMPARE(window->ui->lb_bg_img1->text(), QString());
    QCOMPARE(window->ui->lb_bg->text(), QString());
    QCOMPARE(window->ui->lb_bg_img2->text(), QString());
}

void TestMainWindow::catalogue_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("translation");

    // The source text is the lookup key and must match to the letter, unaccented "a" included. The
    // accent and the dots appear only in the translation.
    const QString retrieving = QStringLiteral("R\u00e9cup\u00e9ration du fichier de mise a jour");
    const QString checking
        = QStringLiteral("V\u00e9rification des fichiers \u00e0 mettre \u00e0 jour");
    const QString downloading = QStringLiteral("T\u00e9l\u00e9chargement du fichier");
    const QString noDownload
        = QStringLiteral("Impossible de t\u00e9l\u00e9charger le fichier de mise \u00e0 jour!");
    const QString noExtract
        = QStringLiteral("Impossible d'extraire le fichier de mise \u00e0 jour!");
    // Two contexts: texts the class passes to tr() are filed under MainWindow, those of the form
    // under the form's object name.
    const QString window = QStringLiteral("MainWindow");
    const QString form = QStringLiteral("MainWindowClass");

    QTest::newRow("fr retrieving") << "fr" << window << retrieving
                                   << QStringLiteral("R\u00e9cup\u00e9ration du fichier de mise "
                                                     "\u00e0 jour...");
    QTest::newRow("fr checking") << "fr" << window << checking << checking;
    QTest::newRow("fr downloading") << "fr" << window << downloading << downloading;
    // French is not simply the source text: here the translation puts a space before the
    // exclamation mark.
    QTest::newRow("fr no download")
        << "fr" << window << noDownload
        << QStringLiteral("Impossible de t\u00e9l\u00e9charger le fichier de mise \u00e0 jour !");
    QTest::newRow("fr no extract")
        << "fr" << window << noExtract
        << QStringLiteral("Impossible d'extraire le fichier de mise \u00e0 jour !");
    QTest::newRow("fr title") << "fr" << form << "MAIN_WINDOW_TITLE"
                              << QStringLiteral("Mise \u00e0 jour...");
    // The key has a capital T in "Totale", the French translation a small one.
    QTest::newRow("fr caption") << "fr" << form << "Progression Totale"
                                << "Progression totale";
    QTest::newRow("fr TextLabel") << "fr" << form << "TextLabel"
                                  << "TextLabel";

    QTest::newRow("en retrieving")
        << "en" << window << retrieving << "Retrieving the update file...";
    QTest::newRow("en checking") << "en" << window << checking << "Check files to update";
    QTest::newRow("en downloading") << "en" << window << downloading << "Downloading the file";
    QTest::newRow("en no download")
        << "en" << window << noDownload << "Impossible to download the update file!";
    QTest::newRow("en no extract")
        << "en" << window << noExtract << "Impossible to extract the update file";
    QTest::newRow("en title") << "en" << form << "MAIN_WINDOW_TITLE"
                              << "Updating...";
    QTest::newRow("en caption") << "en" << form << "Progression Totale"
                                << "Total Progression";
    QTest::newRow("en TextLabel") << "en" << form << "TextLabel"
                                  << "TextLabel";

    // The four placeholders must survive translation with their numbers, since the values are
    // filled in by number.
    const QString retry = QStringLiteral("essai %1 sur %2, serveur %3 sur %4");
    QTest::newRow("fr retry") << "fr" << window << retry << retry;
    QTest::newRow("en retry") << "en" << window << retry << "attempt %1 of %2, server %3 of %4";
    const QString left = QStringLiteral("%1 \u2014 %2 sur %3, environ %4");
    QTest::newRow("fr time left") << "fr" << window << left << left;
    QTest::newRow("en time left") << "en" << window << left << "%1 \u2014 %2 of %3, about %4 left";
}

// Every entry of both catalogues, looked up the way tr() and the form look them up.
void TestMainWindow::catalogue()
{
    QFETCH(QString, language);
    QFETCH(QString, context);
    QFETCH(QString, source);
    QFETCH(QString, translation);

    QTranslator catalogue;
    QVERIFY(catalogue.load(QStringLiteral(":/Translation/zey.updater.gui_%1.qm").arg(language)));
    QApplication::installTranslator(&catalogue);
    // translate() expects UTF-8 for the source. The temporary byte arrays live until the end of
    // the statement, long enough for the call.
    const QString found
        = QCoreApplication::translate(context.toLatin1().constData(), source.toUtf8().constData());
    // Removed before the comparison, because a failing QCOMPARE returns from the test at once.
    QApplication::removeTranslator(&catalogue);
    QCOMPARE(found, translation);
}

void TestMainWindow::pluralForms_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("text");

    // These translations carry no number, although the source text starts with %n.
    const QString frOne = QStringLiteral("fichier doit \u00eatre mis \u00e0 jour");
    const QString frMany = QStringLiteral("fichiers doivent \u00eatre mis \u00e0 jour");
    // French uses the singular for zero, English the plural: "fichier doit" against "files will".
    QTest::newRow("fr 0") << "fr" << 0 << frOne;
    QTest::newRow("fr 1") << "fr" << 1 << frOne;
    QTest::newRow("fr 2") << "fr" << 2 << frMany;
    QTest::newRow("fr 17") << "fr" << 17 << frMany;
    QTest::newRow("en 0") << "en" << 0 << "files will be updated";
    QTest::newRow("en 1") << "en" << 1 << "file will be updated";
    QTest::newRow("en 2") << "en" << 2 << "files will be updated";
    QTest::newRow("en 17") << "en" << 17 << "files will be updated";
}

void TestMainWindow::givenUpPluralForms_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("text");
    // Unlike the forms above, these texts contain the count; the "a" at the end is the name list
    // that the test fills in.
    QTest::newRow("fr 1") << "fr" << 1
                          << QStringLiteral("1 fichier n'a pas pu \u00eatre mis \u00e0 jour : a");
    QTest::newRow("fr 3") << "fr" << 3
                          << QStringLiteral(
                                 "3 fichiers n'ont pas pu \u00eatre mis \u00e0 jour : a");
    QTest::newRow("en 1") << "en" << 1 << QStringLiteral("1 file could not be updated: a");
    QTest::newRow("en 3") << "en" << 3 << QStringLiteral("3 files could not be updated: a");
}

// The message of an update that gave files up, in both catalogues.
void TestMainWindow::givenUpPluralForms()
{
    QFETCH(QString, language);
    QFETCH(int, count);
    QFETCH(QString, text);
    QString found;
    // The accented letters are spelled as UTF-8 bytes, the encoding translate() expects: C3 AA is
    // e with circumflex, C3 A0 is a with grave.
    QVERIFY(TranslatePlural(language, "%n fichiers n'ont pas pu \xC3\xAAtre mis \xC3\xA0 jour : %1",
                            count, found));
    // By now %n has become the count, so arg() finds only %1 to replace.
    QCOMPARE(found.arg(QStringLiteral("a")), text);
}

void TestMainWindow::pluralForms()
{
    QFETCH(QString, language);
    QFETCH(int, count);
    QFETCH(QString, text);
    QString found;
    QVERIFY(TranslatePlural(language, "%n fichiers doivent \xC3\xAAtre mis \xC3\xA0 jour", count,
                            found));
    QCOMPARE(found, text);
}

void TestMainWindow::sizeLimits()
{
    CreateWindow(QStringLiteral("en"));
    // The width is fixed by equal limits, while the height may shrink from 228 to 100.
    QCOMPARE(window->size(), QSize(600, 228));
    QCOMPARE(window->minimumSize(), QSize(600, 100));
    QCOMPARE(window->maximumSize(), QSize(600, 228));

    // Each request is pulled to the nearest allowed size, one dimension at a time: 640 by 150
    // loses only its extra width.
    window->resize(900, 400);
    QCOMPARE(window->size(), QSize(600, 228));
    window->resize(300, 50);
    QCOMPARE(window->size(), QSize(600, 100));
    window->resize(640, 150);
    QCOMPARE(window->size(), QSize(600, 150));
    QCOMPARE(window->objectName(), QStringLiteral("MainWindowClass"));
    // menuBar() and statusBar() would create the missing bar when asked, so the test looks without
    // calling them.
    QVERIFY(!window->menuWidget());
    QVERIFY(!window->findChild<QStatusBar *>());
}

void TestMainWindow::widgets_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("className");
    QTest::addColumn<QRect>("geometry");

    QTest::newRow("progressBarTotal")
        << "progressBarTotal" << QByteArray("QProgressBar") << QRect(10, 147, 587, 23);
    QTest::newRow("progressBarFile")
        << "progressBarFile" << QByteArray("QProgressBar") << QRect(10, 193, 587, 23);
    // This label ends at x = 12 + 451 = 463 while Lb_speed starts at 460: the two share a strip 3
    // pixels wide, on which the test of long activity texts relies.
    QTest::newRow("Lb_currentFile")
        << "Lb_currentFile" << QByteArray("QLabel") << QRect(12, 176, 451, 16);
    // Both banner labels have the same rectangle, so that one picture can fade into the other in
    // place.
    QTest::newRow("lb_bg_img1") << "lb_bg_img1" << QByteArray("QLabel") << QRect(0, 0, 600, 127);
    QTest::newRow("lb_bg") << "lb_bg" << QByteArray("QLabel") << QRect(0, 127, 600, 121);
    QTest::newRow("lb_bg_img2") << "lb_bg_img2" << QByteArray("QLabel") << QRect(0, 0, 600, 127);
    QTest::newRow("Lb_currentFile_2")
        << "Lb_currentFile_2" << QByteArray("QLabel") << QRect(10, 130, 451, 16);
    QTest::newRow("Lb_speed") << "Lb_speed" << QByteArray("QLabel") << QRect(460, 176, 101, 16);
}

void TestMainWindow::widgets()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, className);
    QFETCH(QRect, geometry);

    CreateWindow(QStringLiteral("fr"));
    QCOMPARE(window->centralWidget(), window->ui->centralWidget);
    // Only direct children count, since the geometry is relative to the central widget.
    auto *widget
        = window->ui->centralWidget->findChild<QWidget *>(name, Qt::FindDirectChildrenOnly);
    QVERIFY(widget);
    // The exact class matters: a selector such as .QLabel in the style sheet does not match
    // subclasses.
    QCOMPARE(QByteArray(widget->metaObject()->className()), className);
    QCOMPARE(widget->geometry(), geometry);
    QCOMPARE(widget->font(), QApplication::font(widget));
    if (auto *label = qobject_cast<QLabel *>(widget))
        QVERIFY(!label->wordWrap());
    // The cast gives null for other widgets, so the range is checked on the two bars alone.
    if (auto *bar = qobject_cast<QProgressBar *>(widget)) {
        QCOMPARE(bar->minimum(), 0);
        QCOMPARE(bar->maximum(), 100);
    }
}

void TestMainWindow::stackingOrder()
{
    CreateWindow(QStringLiteral("fr"));
    QStringList order;
    // Sibling widgets are stacked in the order of children(), the last on top. Objects that are
    // not widgets are skipped.
    for (QObject *child : window->ui->centralWidget->children()) {
        if (child->isWidgetType())
            order.append(child->objectName());
    }
    // Bottom to top; the indicator buttons come after the form and lie above it.
    QCOMPARE(
        order,
        QStringList({"lb_bg_img2", "lb_bg", "lb_bg_img1", "progressBarTotal", "progressBarFile",
                     "Lb_currentFile", "Lb_currentFile_2", "Lb_speed", "1", "2", "3", "4"}));
    QCOMPARE(window->ui->Lb_speed->alignment(), Qt::AlignRight | Qt::AlignVCenter);
    QCOMPARE(window->ui->Lb_speed->layoutDirection(), Qt::LeftToRight);
}

void TestMainWindow::styleSheet()
{
    CreateWindow(QStringLiteral("fr"));
    QCOMPARE(window->styleSheet(),
             QStringLiteral("#lb_bg_img1, #lb_bg_img2{\n"
                            "background-image: url(:/Background/Resources/1.png);\n"
                            "}\n"
                            "\n"
                            ".QLabel, .QProgressBar{\n"
                            "\tcolor: #FFFFFF;\n"
                            "}\n"
                            "\n"
                            "#lb_bg{\n"
                            "\tbackground-image: url(:/Background/Resources/bg-bottom.png);\n"
                            "}"));
    // A sheet on the label itself would take precedence over the window's.
    for (QLabel *label :
         {window->ui->Lb_currentFile, window->ui->Lb_currentFile_2, window->ui->Lb_speed}) {
        QCOMPARE(label->styleSheet(), QString());
    }

    // The sheet paints: white text, picture 1 behind both banner labels, the tile on the strip.
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QCOMPARE(window->ui->Lb_currentFile->palette().color(QPalette::WindowText), QColor(Qt::white));
    const QImage shot = window->grab().toImage();
    const QImage banner = Picture(1);
    // The banner starts at the window's origin, so window and picture coordinates agree. Both
    // points lie clear of the indicator buttons.
    QCOMPARE(shot.pixelColor(300, 60), banner.pixelColor(300, 60));
    QCOMPARE(shot.pixelColor(590, 120), banner.pixelColor(590, 120));
    // The 12 by 13 tile repeats from the strip's corner at (0, 127), so the point (590, 226) shows
    // tile pixel (590 % 12, 99 % 13) = (2, 8).
    const QImage tile = QImage(QStringLiteral(":/Background/Resources/bg-bottom.png"));
    QCOMPARE(shot.pixelColor(590, 226), tile.pixelColor((590 - 0) % 12, (226 - 127) % 13));
}

// zey.ico holds a bitmap: it must be recognised by its content, not by its name.
void TestMainWindow::windowIcon()
{
    CreateWindow(QStringLiteral("fr"));
    const QIcon icon = window->windowIcon();
    QVERIFY(!icon.isNull());
    QCOMPARE(icon.availableSizes(), QList<QSize> {QSize(48, 48)});
    // The format is named outright, because the file's suffix suggests another one.
    const QImage bitmap(QStringLiteral(":/MainWindow/Resources/zey.ico"), "BMP");
    QCOMPARE(icon.pixmap(QSize(48, 48)).toImage().convertToFormat(QImage::Format_RGB32),
             bitmap.convertToFormat(QImage::Format_RGB32));
}

void TestMainWindow::resources_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("depth"); // PNG colour type (2 RGB, 6 RGBA) or BMP bits per pixel

    const QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QTest::newRow("1.png") << ":/Background/Resources/1.png" << png << QSize(600, 127) << 6;
    QTest::newRow("2.png") << ":/Background/Resources/2.png" << png << QSize(600, 127) << 2;
    QTest::newRow("3.png") << ":/Background/Resources/3.png" << png << QSize(600, 127) << 2;
    QTest::newRow("4.png") << ":/Background/Resources/4.png" << png << QSize(600, 127) << 2;
    QTest::newRow("bg-bottom.png")
        << ":/Background/Resources/bg-bottom.png" << png << QSize(12, 13) << 6;
    // The suffix says icon, but the content must begin with the bitmap signature "BM".
    QTest::newRow("zey.ico") << ":/MainWindow/Resources/zey.ico" << QByteArray("BM")
                             << QSize(48, 48) << 24;
    QTest::newRow("selected.bmp") << ":/Transition/Resources/selected.bmp" << QByteArray("BM")
                                  << QSize(10, 10) << 32;
    QTest::newRow("unselected.bmp")
        << ":/Transition/Resources/unselected.bmp" << QByteArray("BM") << QSize(10, 10) << 32;
}

void TestMainWindow::resources()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, signature);
    QFETCH(QSize, size);
    QFETCH(int, depth);

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY(bytes.startsWith(signature));
    if (signature == "BM") {
        // In a BMP the bits per pixel are a little-endian 16-bit number at offset 28: 14 bytes of
        // file header, then 14 into the info header.
        QCOMPARE(qFromLittleEndian<quint16>(bytes.constData() + 28), quint16(depth));
    } else {
        // A PNG has 8 signature bytes, 8 for the chunk's length and type, and 4 each for width and
        // height, which puts the bit depth at byte 24 and the colour type at 25.
        QCOMPARE(int(bytes.at(24)), 8); // bits per channel
        QCOMPARE(int(bytes.at(25)), depth);
    }
    // Decoding the bytes also shows that the whole picture is readable, not just its header.
    QCOMPARE(QImage::fromData(bytes).size(), size);
}

// A long path is shortened in its middle and painted before the speed text, never under it.
void TestMainWindow::longActivityTextEndsBeforeSpeed()
{
    CreateWindow(QStringLiteral("fr"));
    // Stopped so that the update sequence does not write to the labels while the test compares
    // pixels.
    window->StopUpdateSequence();
    window->ui->Lb_speed->clear();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QLabel *label = window->ui->Lb_currentFile;
    // The strip both labels cover: x from 460 to 462, over their common height of 16 pixels.
    const QRect underSpeed = window->ui->Lb_speed->geometry().intersected(label->geometry());
    QVERIFY(!underSpeed.isEmpty()); // the form makes them overlap
    label->clear();
    // Reference picture with both labels empty; any pixel of the path reaching this strip would
    // differ from it later.
    const QImage empty = window->grab(underSpeed).toImage();

    const QString prefix = QStringLiteral("T\u00e9l\u00e9chargement du fichier ");
    // 80 times 5 characters plus 5 make 405, far more than the label can show.
    const QString path = QStringLiteral("data/").repeated(80) + QStringLiteral("a.map");
    window->ShowActivity(prefix, path);
    // The label gets the whole text, with the next paint.
    QTRY_COMPARE_WITH_TIMEOUT(label->text(), prefix + path, 1000);
    // text() keeps the full path; only the painted text is shortened, and it is read from the
    // painter.
    const QString shown = window->activityPaint->ShownText();
    QVERIFY2(shown.startsWith(prefix) && shown.endsWith(QStringLiteral("a.map"))
                 && shown.contains(QChar(0x2026)),
             qPrintable(shown));
    // The room is 460 - 12 = 448 pixels, less than the label's own width of 451.
    QVERIFY(label->fontMetrics().horizontalAdvance(shown)
            <= window->ui->Lb_speed->x() - label->x());
    QCOMPARE(window->grab(underSpeed).toImage(), empty);
    QCOMPARE(label->geometry(), QRect(12, 176, 451, 16));
    QVERIFY(!label->wordWrap());
}

void TestMainWindow::elision_data()
{
    QTest::addColumn<QFont>("font");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("shortened");

    const QString downloading = QStringLiteral("T\u00e9l\u00e9chargement du fichier ");
    const QString retry = QStringLiteral(" (essai 2 sur 3, serveur 2 sur 4)");
    const QString deep = QStringLiteral("usr/share/games/wesnoth/1.16/data/core/units/").repeated(4)
        + QStringLiteral("collations/collation-weapons.cfg");
    const QString flat = QStringLiteral("a").repeated(300) + QStringLiteral(".dat");
    // A proportional and a fixed-width font, so the fit cannot depend on one font's letter widths.
    const QFont fonts[]
        = {QApplication::font(), QFontDatabase::systemFont(QFontDatabase::FixedFont)};
    const char *fontNames[] = {"general", "fixed"};
    for (int f = 0; f < 2; ++f) {
        const QFont &font = fonts[f];
        const char *name = fontNames[f];
        // 444 pixels is slightly less than the 448 between the left edges of the activity and
        // speed labels.
        QTest::addRow("%s short name", name)
            << font << downloading << "a.map" << QString() << 444 << false;
        QTest::addRow("%s deep path", name)
            << font << downloading << deep << QString() << 444 << true;
        QTest::addRow("%s deep path, retried", name)
            << font << downloading << deep << retry << 444 << true;
        // A name without any slash, so the cut cannot rely on folder boundaries.
        QTest::addRow("%s one long name", name)
            << font << downloading << flat << QString() << 444 << true;
        // At 60 pixels not even the prefix fits; the text must still stay within the width.
        QTest::addRow("%s no room for the prefix", name)
            << font << downloading << deep << retry << 60 << true;
    }
}

// The shortened text fits, keeps the prefix, the suffix and both ends of the name, and is
// left alone when it fits already.
void TestMainWindow::elision()
{
    QFETCH(QFont, font);
    QFETCH(QString, prefix);
    QFETCH(QString, name);
    QFETCH(QString, suffix);
    QFETCH(int, width);
    QFETCH(bool, shortened);

    const QFontMetrics metrics(font);
    const QString text = ElideActivityText(prefix, name, suffix, metrics, width);
    QVERIFY2(metrics.horizontalAdvance(text) <= width, qPrintable(text));
    if (!shortened) {
        QCOMPARE(text, prefix + name + suffix);
        return;
    }
    QVERIFY2(text.contains(QChar(0x2026)), qPrintable(text));
    // The ends of the name are demanded only when prefix and suffix take less than half of the
    // width, 222 of 444 pixels. Otherwise fitting and the ellipsis are all that is asked.
    const bool roomForParts = metrics.horizontalAdvance(prefix + suffix) < width / 2;
    if (roomForParts) {
        QVERIFY2(text.startsWith(prefix + name.left(3)), qPrintable(text));
        QVERIFY2(text.endsWith(name.right(3) + suffix), qPrintable(text));
    }
}

void TestMainWindow::totalCaption_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("caption");
    QTest::newRow("fr") << "fr" << QStringLiteral("Progression totale \u2014 120 Mo sur 2,2 Go");
    QTest::newRow("en") << "en" << QStringLiteral("Total Progression \u2014 120 MB of 2.2 GB");
}

// The caption's words come from the window's catalogue.
void TestMainWindow::totalCaption()
{
    QFETCH(QString, language);
    QFETCH(QString, caption);
    CreateWindow(language);
    window->StopUpdateSequence();
    // 2200 * 1000 * 1000 would overflow an int, hence the cast; 120 million fits. A single report
    // gives no rate yet, so the caption has no time.
    window->ShowTotalProgress(120 * 1000 * 1000, qint64(2200) * 1000 * 1000);
    QCOMPARE(window->ui->Lb_currentFile_2->text(), caption);
}

void TestMainWindow::percentageReadable_data()
{
    QTest::addColumn<QString>("bar");
    QTest::addColumn<int>("percent");
    // Two bars at three fill levels make six rows: text over the empty part, across the edge of
    // the filling, and over the filled part.
    for (const char *bar : {"progressBarTotal", "progressBarFile"}) {
        for (int percent : {10, 50, 90})
            QTest::addRow("%s %d%%", bar, percent) << QString::fromLatin1(bar) << percent;
    }
}

// The percentage must be readable wherever it lies, on the filled or the empty part of the
// bar: every pixel of the text is compared with the ground it is drawn on, taken from the
// same bar drawn without its text.
void TestMainWindow::percentageReadable()
{
    QFETCH(QString, bar);
    QFETCH(int, percent);

    CreateWindow(QStringLiteral("fr"));
    window->StopUpdateSequence(); // the bars show only what the test sets
    auto *progress = window->findChild<QProgressBar *>(bar);
    QVERIFY(progress);
    // With a maximum of 1000, 50 percent is set as the value 500; the text still reads in percent.
    progress->setRange(0, 1000);
    progress->setValue(percent * 10);
    // The bar was hidden when the update sequence began and would be missing from the grab.
    progress->show();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    const QRect area = progress->geometry();
    const QImage withText = window->grab(area).toImage().convertToFormat(QImage::Format_RGB32);
    // Turning the text off and grabbing the same area again gives the ground alone, filling
    // included.
    progress->setTextVisible(false);
    const QImage ground = window->grab(area).toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(withText.size(), ground.size());

    int textPixels = 0;
    double brightest = 0;
    // Starts at the highest ratio possible, so the first text pixel can only lower it.
    double worst = 21;
    for (int y = 0; y < withText.height(); ++y) {
        for (int x = 0; x < withText.width(); ++x) {
            const QColor text = withText.pixelColor(x, y);
            const QColor under = ground.pixelColor(x, y);
            // A pixel that is equal in both grabs carries no text.
            if (text == under)
                continue;
            ++textPixels;
            brightest = qMax(brightest, RelativeLuminance(text));
            // White itself is compared with the ground, not the drawn pixel, because the smoothed
            // edges of the digits blend into it and would score low in any case.
            worst = qMin(worst, ContrastRatio(QColor(Qt::white), under));
        }
    }
    // "50%" covers a few hundred pixels in any usual font; none where text and ground agree.
    QVERIFY2(textPixels > 40, qPrintable(QStringLiteral("%1 pixels of text").arg(textPixels)));
    QVERIFY2(brightest > 0.9, "the percentage is drawn in white");
    // 4.5 to 1 is the guidelines' minimum for text of normal size.
    QVERIFY2(worst >= 4.5,
             qPrintable(
                 QStringLiteral("white on the ground under the text: %1:1").arg(worst, 0, 'f', 2)));
}

void TestMainWindow::CheckIndicators(int selected)
{
    QCOMPARE(window->backgroundButtons.size(), 4);
    for (int n = 1; n <= 4; ++n) {
        // Buttons are numbered from 1 like the pictures, the list from 0. Checking all four proves
        // that the old indicator was switched off as well as the new one on.
        const QString expected = n == selected ? selectedIcon : unselectedIcon;
        QVERIFY2(IconImage(window->backgroundButtons.at(n - 1)->icon()) == BitmapImage(expected),
                 qPrintable(QStringLiteral("button %1 should show %2").arg(n).arg(expected)));
    }
}

void TestMainWindow::carouselAtStart()
{
    CreateWindow(QStringLiteral("fr"));
    // currentBackground is a picture number; frontLabel tells which label holds it, 1 for
    // lb_bg_img1 and 2 for lb_bg_img2.
    QCOMPARE(window->currentBackground, 1);
    QCOMPARE(window->frontLabel, 1);
    // Picture 1 first comes from the style sheet, so neither label has a pixmap or an effect
    // before the first change.
    QVERIFY(window->ui->lb_bg_img1->pixmap().isNull());
    QVERIFY(window->ui->lb_bg_img2->pixmap().isNull());
    QVERIFY(!window->ui->lb_bg_img1->graphicsEffect());
    QVERIFY(!window->ui->lb_bg_img2->graphicsEffect());

    for (int n = 1; n <= 4; ++n) {
        QPushButton *button = window->backgroundButtons.at(n - 1);
        // The object name is the picture's number, by which a button can also be found from
        // outside.
        QCOMPARE(button->objectName(), QString::number(n));
        QCOMPARE(button->parent(), window->ui->centralWidget);
        // Buttons 10 pixels wide and 4 apart: the fourth stands at x = 5 + 14 * 3 = 47.
        QCOMPARE(button->geometry(), QRect(5 + 14 * (n - 1), 4, 10, 10));
        QVERIFY(button->isFlat());
        QCOMPARE(button->text(), QString());
    }
    CheckIndicators(1);

    QVERIFY(window->backgroundTimer);
    // As a child of the window, the timer ends with it.
    QCOMPARE(window->backgroundTimer->parent(), window.get());
    QVERIFY(window->backgroundTimer->isActive());
    QVERIFY(!window->backgroundTimer->isSingleShot());
    QCOMPARE(window->backgroundTimer->interval(), 10000);

    // Picture 1 carries the indicator squares right under the buttons.
    const QImage banner = Picture(1);
    for (int n = 0; n < 4; ++n) {
        // Samples near the centre of each square, (10, 10) for the first and (52, 10) for the
        // last; the rim is sampled at the button's top left corner.
        const QColor face = banner.pixelColor(5 + 14 * n + 5, 4 + 6);
        if (n == 0)
            QVERIFY2(face.red() > 150 && face.green() < 80, "first square should be red");
        else
            QVERIFY2(face.lightness() < 60, "other squares should be black");
        QVERIFY2(banner.pixelColor(5 + 14 * n, 4).lightness() > 180, "squares have a light rim");
    }
}

void TestMainWindow::timerTurnsTheCarousel()
{
    CreateWindow(QStringLiteral("fr"));
    // The real interval is 10 s; a shorter one shows the timer drives the carousel.
    window->backgroundTimer->start(20);
    QTRY_COMPARE_WITH_TIMEOUT(window->currentBackground, 2, 2000);
    CheckIndicators(window->currentBackground);
}

void TestMainWindow::ticks_data()
{
    QTest::addColumn<int>("ticks");
    QTest::addColumn<int>("picture");
    QTest::addColumn<int>("front");

    // The picture goes round 1 to 4 while the label alternates, so four ticks restore both; the
    // fifth row shows that the cycle repeats.
    QTest::newRow("10 s") << 1 << 2 << 2;
    QTest::newRow("20 s") << 2 << 3 << 1;
    QTest::newRow("30 s") << 3 << 4 << 2;
    QTest::newRow("40 s") << 4 << 1 << 1;
    QTest::newRow("50 s") << 5 << 2 << 2;
}

void TestMainWindow::ticks()
{
    QFETCH(int, ticks);
    QFETCH(int, picture);
    QFETCH(int, front);

    CreateWindow(QStringLiteral("fr"));
    // Calling the slot directly makes the changes without waiting for the timer or the fades.
    for (int i = 0; i < ticks; ++i)
        window->updateBackground();

    QCOMPARE(window->currentBackground, picture);
    QCOMPARE(window->frontLabel, front);
    const QLabel *shown = front == 1 ? window->ui->lb_bg_img1 : window->ui->lb_bg_img2;
    // After a full round, picture 1 too is a pixmap on the label instead of the style sheet's
    // background.
    QCOMPARE(Shown(shown), Picture(picture));
    QVERIFY(shown->isVisible() || !window->isVisible());
    CheckIndicators(picture);
}

void TestMainWindow::WaitForFadesToEnd()
{
    // Finished animations disappear from the window's children, so an empty list means every fade
    // is over. 4 s is more than twice a fade's 1850 ms.
    QTRY_VERIFY_WITH_TIMEOUT(window->findChildren<QPropertyAnimation *>().isEmpty(), 4000);
}

void TestMainWindow::crossFade()
{
    CreateWindow(QStringLiteral("fr"));
    window->updateBackground();

    // Picture 2 arrives on lb_bg_img2, which fades in while lb_bg_img1 above it fades out.
    QCOMPARE(Opacity(window->ui->lb_bg_img2), 0.0);
    QCOMPARE(Opacity(window->ui->lb_bg_img1), 1.0);
    const QList<QPropertyAnimation *> animations = window->findChildren<QPropertyAnimation *>();
    QCOMPARE(animations.size(), 2);
    for (const QPropertyAnimation *animation : animations) {
        QCOMPARE(animation->duration(), 1850);
        QCOMPARE(animation->easingCurve().type(), QEasingCurve::OutQuad);
        QCOMPARE(animation->propertyName(), QByteArray("opacity"));
        QCOMPARE(animation->state(), QAbstractAnimation::Running);
        QVERIFY(qobject_cast<QGraphicsOpacityEffect *>(animation->targetObject()));
        QCOMPARE(animation->targetObject()->parent(), window.get());
        // The animations come in no assumed order; the start value tells which of the two fades
        // in, and from that follow its end value and its label.
        const bool fadesIn = animation->startValue().toDouble() == 0.0;
        QCOMPARE(animation->endValue().toDouble(), fadesIn ? 1.0 : 0.0);
        const QLabel *label = fadesIn ? window->ui->lb_bg_img2 : window->ui->lb_bg_img1;
        QCOMPARE(animation->targetObject(), label->graphicsEffect());
    }

    WaitForFadesToEnd();
    QCOMPARE(Opacity(window->ui->lb_bg_img2), 1.0);
    QCOMPARE(Opacity(window->ui->lb_bg_img1), 0.0);
    // The label that faded out keeps its place, visible at opacity 0.
    QVERIFY(window->ui->lb_bg_img1->isVisibleTo(window.get()));

    // The next picture goes onto lb_bg_img1, whose effect is replaced.
    QPointer<QGraphicsEffect> previous = window->ui->lb_bg_img1->graphicsEffect();
    window->updateBackground();
    // The guarded pointer turns null when its object is deleted, which proves the old effect is
    // gone and not merely detached.
    QVERIFY(!previous);
    // The roles are swapped: lb_bg_img1 now comes in from 0, while lb_bg_img2 keeps picture 2 and
    // starts from 1.
    QCOMPARE(Opacity(window->ui->lb_bg_img1), 0.0);
    QCOMPARE(Opacity(window->ui->lb_bg_img2), 1.0);
    QCOMPARE(Shown(window->ui->lb_bg_img1), Picture(3));
    QCOMPARE(Shown(window->ui->lb_bg_img2), Picture(2));
    WaitForFadesToEnd();
    QCOMPARE(Opacity(window->ui->lb_bg_img1), 1.0);
    QCOMPARE(Opacity(window->ui->lb_bg_img2), 0.0);
}

// Seven seconds of the count are as good as gone: the timer is left 3 s before the next change.
void TestMainWindow::LetTimeRunOut()
{
    // This also sets the interval to 3000, so CheckTimerRestarted can tell a real restart from a
    // count that merely ran on.
    window->backgroundTimer->start(3000);
}

void TestMainWindow::CheckTimerRestarted()
{
    // Coarse timers may fire up to 5 % late: anything near 10 s means the count restarted.
    QVERIFY(window->backgroundTimer->isActive());
    QCOMPARE(window->backgroundTimer->interval(), 10000);
    // The 3 s left by LetTimeRunOut could never pass this bound; a fresh 10 s count does, with 2 s
    // to spare for a slow machine.
    QVERIFY2(window->backgroundTimer->remainingTime() > 8000,
             "a click must give the picture a full 10 seconds");
}

void TestMainWindow::clickOnAnotherPicture()
{
    CreateWindow(QStringLiteral("fr"));
    window->show();
    // The click is delivered to a button on screen, so the window must be exposed first.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    LetTimeRunOut();

    // Index 2 is the button of picture 3.
    QTest::mouseClick(window->backgroundButtons.at(2), Qt::LeftButton);

    QCOMPARE(window->currentBackground, 3);
    QCOMPARE(window->frontLabel, 2);
    QCOMPARE(Shown(window->ui->lb_bg_img2), Picture(3));
    QCOMPARE(Opacity(window->ui->lb_bg_img2), 0.0);
    CheckIndicators(3);
    CheckTimerRestarted();

    // The next change, a full interval after the click, brings picture 4.
    window->updateBackground();
    // The carousel goes on from the picture clicked, to 4 rather than 2.
    QCOMPARE(window->currentBackground, 4);
    QCOMPARE(Shown(window->ui->lb_bg_img1), Picture(4));
    CheckIndicators(4);
}

void TestMainWindow::clickOnThePictureShown()
{
    CreateWindow(QStringLiteral("fr"));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    LetTimeRunOut();

    // Clicking the current picture's own indicator starts no fade and leaves the labels untouched,
    // but still restarts the count.
    QTest::mouseClick(window->backgroundButtons.at(0), Qt::LeftButton);

    QCOMPARE(window->currentBackground, 1);
    QCOMPARE(window->frontLabel, 1);
    QVERIFY(!window->ui->lb_bg_img1->graphicsEffect());
    QVERIFY(!window->ui->lb_bg_img2->graphicsEffect());
    QVERIFY(window->ui->lb_bg_img2->pixmap().isNull());
    QVERIFY(window->findChildren<QPropertyAnimation *>().isEmpty());
    CheckIndicators(1);
    CheckTimerRestarted();
}

// The second fade replaces the effects of the first and starts both labels again from 0 and 1.
void TestMainWindow::clicksDuringAFade()
{
    CreateWindow(QStringLiteral("fr"));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    QTest::mouseClick(window->backgroundButtons.at(1), Qt::LeftButton);
    QPointer<QGraphicsEffect> first1 = window->ui->lb_bg_img1->graphicsEffect();
    QPointer<QGraphicsEffect> first2 = window->ui->lb_bg_img2->graphicsEffect();
    // 400 of 1850 ms puts both labels well inside the fade, with neither end reached.
    QTest::qWait(400);
    QVERIFY(Opacity(window->ui->lb_bg_img2) > 0.0);
    QVERIFY(Opacity(window->ui->lb_bg_img1) < 1.0);

    QTest::mouseClick(window->backgroundButtons.at(3), Qt::LeftButton);
    QVERIFY(!first1);
    QVERIFY(!first2);
    QCOMPARE(window->currentBackground, 4);
    // Two changes bring the front back to lb_bg_img1, the label that was still fading out.
    QCOMPARE(window->frontLabel, 1);
    QCOMPARE(Shown(window->ui->lb_bg_img1), Picture(4));
    QCOMPARE(Opacity(window->ui->lb_bg_img1), 0.0);
    QCOMPARE(Opacity(window->ui->lb_bg_img2), 1.0);
    CheckIndicators(4);

    // The animations of the first fade lost their target and are gone with the second's.
    WaitForFadesToEnd();
    QCOMPARE(Opacity(window->ui->lb_bg_img1), 1.0);
    QCOMPARE(Opacity(window->ui->lb_bg_img2), 0.0);
    // One effect per label: those of the interrupted fade must not pile up in the window.
    QCOMPARE(window->findChildren<QGraphicsOpacityEffect *>().size(), 2);
}

// Widgets, pixmaps and fonts need a QApplication, which this macro creates before the tests run.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
