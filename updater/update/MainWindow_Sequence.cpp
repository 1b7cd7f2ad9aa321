// Placeholder until the update sequence lands: keeps the window linkable.
#include "window/MainWindow.h"

void MainWindow::StartUpdateSequence() {}
void MainWindow::StopUpdateSequence() {}
void MainWindow::errorMessage(QNetworkReply::NetworkError) {}
void MainWindow::downloadFinished() {}
void MainWindow::progressionDownload(qint64, qint64) {}
void MainWindow::DownloadCurrentFile() {}
void MainWindow::LaunchUpdate() {}
void MainWindow::DownloadMajFileFinished() {}
void MainWindow::onFilesToUpdateRetrieved(QList<SFile>) {}
bool MainWindow::SaveDownloadedFile(QNetworkReply *) { return false; }
void MainWindow::LaunchGame() {}
