/*
 * Builds the window and takes it down again. The constructor sets up the form, the paint throttle,
 * the bars and the carousel, and starts the update sequence last, once the widgets exist. The
 * destructor stops that sequence before it deletes anything.
 */
#include "MainWindow.h"

#include "PaintThrottle.h"
#include "ProgressBarStyle.h"
#include "app/WriteLog.h"
#include "manifest/FileUpdateRetriever.h"
#include "manifest/StateLoad.h"
#include "network/Transport.h"
#include "ui_MainWindow.h"
#include "update/BodyWriter.h"

#include <QPushButton>
#include <QThread>
#include <QTimer>

MainWindow::MainWindow(QWidget *parent, Qt::WindowFlags flags)
    : QMainWindow(parent, flags)
    , ui(new Ui::MainWindowClass)
{
    WriteLog("Avant setupUi.");
    ui->setupUi(this);
    paintThrottle = new PaintThrottle(this);
    // setStyle takes no ownership, so the window is the parent of the style that both bars share.
    auto *barStyle = new ProgressBarStyle(this);
    ui->progressBarTotal->setStyle(barStyle);
    ui->progressBarFile->setStyle(barStyle);
    CreateProgressTexts();
    CreateBackgroundButtons();
    ui->Lb_currentFile->setText(tr("Récupération du fichier de mise a jour"));

    backgroundTimer = new QTimer(this);
    connect(backgroundTimer, &QTimer::timeout, this, &MainWindow::updateBackground);
    backgroundTimer->start(backgroundInterval);

    WriteLog("Initilialisation de l'updater.");
    WriteLog("Lecture des settings");
    StartUpdateSequence();
}

MainWindow::~MainWindow()
{
    // The transfer in flight and the scan worker must not report to a window that is going.
    StopUpdateSequence();

    delete backgroundTimer;
    backgroundTimer = nullptr;
    // The buttons are children of the central widget; deleted here, they leave its child list and
    // are not deleted twice.
    qDeleteAll(backgroundButtons);
    backgroundButtons.clear();
    delete ui;
}
