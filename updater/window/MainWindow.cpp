// Placeholder until the form lands.
#include "MainWindow.h"

MainWindow::MainWindow(QWidget *parent, Qt::WindowFlags flags)
    : QMainWindow(parent, flags)
{
    StartUpdateSequence();
}

MainWindow::~MainWindow() = default;
void MainWindow::updateBackground() {}
void MainWindow::ChangeCurrentBackgroundImage() {}
