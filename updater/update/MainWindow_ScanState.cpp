// What the updater remembers of the game folder between runs: the scan's record, the files
// written since, the files the game no longer ships, and the state file written at the end.
#include "window/MainWindow.h"

#include "app/LocalPath.h"
#include "app/Settings.h"
#include "app/WriteLog.h"
#include "manifest/ObsoleteFile.h"
#include "manifest/ScanRecord.h"

#include <QCoreApplication>

bool MainWindow::VerifyAllFilesRequested()
{
    return ReadBoolSetting(QStringLiteral("VerifyAllFiles"), false)
        || QCoreApplication::arguments().mid(1).contains(QStringLiteral("--verify"));
}

// Files that an earlier run wrote or checked and that the manifest no longer lists go before
// the downloads: their room is free again, and a folder may take the place of one of them.
// Nothing the record does not name is touched, nor a file changed since it was recorded.
void MainWindow::RemoveObsoleteFiles()
{
    if (!scanRecord || !scanRecord->complete || scanRecord->obsolete.isEmpty())
        return;
    const QString gameFolder = LocalPath(pathToUpdate);
    for (const ObsoleteEntry &file : std::as_const(scanRecord->obsolete)) {
        switch (RemoveObsoleteFile(gameFolder, file.relativePath, file.stamp)) {
        case ObsoleteRemoval::Removed:
            WriteLog(
                LogText(QStringLiteral("Suppression du fichier obsolète : ") + file.relativePath));
            break;
        case ObsoleteRemoval::Failed:
            WriteLog(LogText(QStringLiteral("Impossible de supprimer le fichier obsolète : ")
                             + file.relativePath));
            break;
        case ObsoleteRemoval::Missing:
        case ObsoleteRemoval::Changed:
        case ObsoleteRemoval::Refused:
            break;
        }
    }
    scanRecord->obsolete.clear();
    scanRecord->changed = true;
}

void MainWindow::RecordWrittenFile(const QString &relativePath, const FileStamp &stamp,
                                   const QByteArray &digestHex)
{
    if (!scanRecord)
        return;
    scanRecord->state.Record(relativePath, stamp, digestHex);
    scanRecord->changed = true;
}

// Once per run: at its end, or when the window closes before. A scan that did not finish has
// nothing to say; the state of the earlier run stays.
void MainWindow::SaveScanState()
{
    if (!scanRecord)
        return;
    // Without its state the next run only reads every file again: worth a line, not a stop.
    const QString statePath = ScanState::StatePath(pathToUpdate);
    if (scanRecord->complete && scanRecord->changed
        && !scanRecord->state.Save(statePath, ScanState::FolderIdentity(pathToUpdate)))
        WriteLog(
            LogText(QStringLiteral("Impossible d'écrire l'état du dossier du jeu : ") + statePath));
    scanRecord.reset();
}
