// The end of a completed sequence: the game starts, the unpacked manifest and the temporary
// folder go, the window closes.
#include "window/MainWindow.h"

#include "TemporaryFolder.h"
#include "app/LocalPath.h"
#include "app/ManifestNames.h"
#include "app/Settings.h"
#include "app/WriteLog.h"
#include "manifest/FileExists.h"
#include "ui_MainWindow.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace {

// ExeToLaunch names the game's executable, blanks included ("C:\Program Files\..."): the
// file itself is started, never the value split at its blanks. False when it is no file.
bool StartGame(const QString &exe)
{
    const QString path = LocalPath(exe);
    if (!FileExists(path))
        return false;
    QProcess::startDetached(QFileInfo(path).absoluteFilePath(), {}, QDir::currentPath());
    return true;
}

} // namespace

void MainWindow::LaunchGame()
{
    ui->progressBarFile->setValue(ui->progressBarFile->maximum());
    ui->progressBarTotal->setValue(ui->progressBarTotal->maximum());
    SaveScanState();

    const QString exe = ReadStringSetting(QStringLiteral("ExeToLaunch"), QStringLiteral("ZEY.exe"));
    if (!StartGame(exe))
        WriteLog(LogText(QStringLiteral("Exe à lancer inexistant")));

    const QString manifest = pathToUpdate + UnpackedManifestName;
    WriteLog(LogText(QStringLiteral("Suppression de ") + manifest));
    // Removed without being opened: whatever stands there now (a pipe would block an open).
    QFile::remove(LocalPath(manifest));
    RemoveResumeFolder(temporaryFolder);
    RemoveTemporaryFolder(temporaryFolder);
    close();
}
