// The end of a completed sequence: the game starts, the unpacked manifest and the temporary
// folder go, the window closes.
#include "window/MainWindow.h"

#include "SequenceMessages.h"
#include "TemporaryFolder.h"
#include "app/LocalPath.h"
#include "app/ManifestNames.h"
#include "app/Settings.h"
#include "app/WriteLog.h"
#include "fetch/PartialLock.h"
#include "manifest/FileExists.h"
#include "ui_MainWindow.h"
#include "window/DeferredBarValue.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QProcess>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// The game must not inherit what the updater holds open (libcurl's wake-up sockets, the
// folders it writes to): every descriptor past the standard three is closed at the exec.
void KeepDescriptorsFromGame()
{
#ifdef Q_OS_UNIX
#ifdef CLOSE_RANGE_CLOEXEC
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
#endif
    const long open = sysconf(_SC_OPEN_MAX);
    for (int fd = 3; fd < (open > 0 && open < 65536 ? int(open) : 65536); ++fd) {
        const int flags = fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC))
            fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
#endif
}

struct GameStart {
    enum Result { Started, Missing, NotStarted } result;
    QString reason; // the system's words when it was not started
};

// ExeToLaunch names the game's executable, blanks included ("C:\Program Files\..."): the
// file itself is started, never the value split at its blanks.
GameStart StartGame(const QString &path)
{
    if (!FileExists(path))
        return {GameStart::Missing, QString()};
    KeepDescriptorsFromGame();
    QProcess game;
    game.setProgram(QFileInfo(path).absoluteFilePath());
    game.setWorkingDirectory(QDir::currentPath());
    if (game.startDetached())
        return {GameStart::Started, QString()};
    return {GameStart::NotStarted, game.errorString()};
}

// The first few names of a list, for a message box.
// A name with explicit direction marks (embeddings, overrides, isolates) is isolated
// (U+2068 … U+2069), so that it cannot reorder the rest of the list.
QString IsolatedName(const QString &name)
{
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if ((u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0x200E
            || u == 0x200F || u == 0x061C)
            return QStringLiteral("\u2068") + name + QStringLiteral("\u2069");
    }
    return name;
}

QString FirstNames(const QStringList &names, int shown)
{
    const QFontMetrics metrics(QApplication::font("QMessageBox"));
    QStringList isolated;
    for (const QString &name : names.mid(0, shown))
        isolated << IsolatedName(metrics.elidedText(name, Qt::ElideMiddle, BoxNameWidth()));
    QString text = isolated.join(QStringLiteral(", "));
    if (names.size() > shown)
        text += QStringLiteral(", \u2026");
    return text;
}

} // namespace

void MainWindow::LaunchGame()
{
    ui->progressBarFile->setValue(ui->progressBarFile->maximum());
    totalBarValue->SetValue(ui->progressBarTotal->maximum());
    totalBarValue->Flush();
    SaveScanState();

    const QString exe = ReadStringSetting(QStringLiteral("ExeToLaunch"), QStringLiteral("ZEY.exe"));
    // A game that cannot be started keeps the window silent; the log and the status tell.
    const QString exePath = LocalPath(exe);
    const GameStart start = StartGame(exePath);
    if (start.result == GameStart::Missing)
        Log(QStringLiteral("Exe à lancer inexistant"));
    else if (start.result == GameStart::NotStarted) // not executable, no descriptor left, ...
        Log(QStringLiteral("Exe à lancer impossible à démarrer : %1 (%2)")
                .arg(exePath, start.reason));
    exitStatus
        = start.result == GameStart::Started ? ExitStatus::GameStarted : ExitStatus::GameNotStarted;

    const QString manifest = pathToUpdate + UnpackedManifestName;
    WriteLog(LogText(QStringLiteral("Suppression de ") + manifest));
    // Removed without being opened: whatever stands there now (a pipe would block an open).
    QFile::remove(LocalPath(manifest));
    RemoveResumeFolder(temporaryFolder, &PartialLock::IsInUse);
    RemoveTemporaryFolder(temporaryFolder);
    close();
}

// An update that ended without every file: the game is not started, since a half-updated
// game is not the game the player was promised. The message names the first files and the
// most telling cause of their attempts.
void MainWindow::EndWithFilesGivenUp()
{
    const int count = int(givenUpFiles.size());
    Log(QStringLiteral("Mise à jour incomplète, jeu non lancé : %1 fichier(s) non mis à jour (%2)")
            .arg(count)
            .arg(givenUpFiles.mid(0, 10).join(QStringLiteral(", "))
                 + (count > 10 ? QStringLiteral(", ...") : QString())));
    // What the run checked and wrote is known now; a player who kills the updater at the box
    // must not cost the next start a read of the whole game.
    SaveScanState();
    // The most telling cause of the given-up files' attempts: a folder that refused a file
    // says more than the attempts on other servers after it.
    ExitStatus status = ExitStatus::FilesGivenUp;
    if (givenUpCause.weight == FailureCause::Weight::Write)
        status = givenUpCause.noSpace ? ExitStatus::NoSpace : ExitStatus::FolderNotWritable;
    ShowError(tr("%n fichiers n'ont pas pu être mis à jour : %1", nullptr, count)
                  .arg(FirstNames(givenUpFiles, 3)),
              givenUpCause.shown);
    EndWithoutGame(status);
}

// The end of a run that starts no game: what the run wrote for itself goes (partial files
// that a later run can resume stay), and the window closes.
void MainWindow::EndWithoutGame(ExitStatus status)
{
    SaveScanState();
    QFile::remove(LocalPath(pathToUpdate + UnpackedManifestName));
    RemoveTemporaryFolder(temporaryFolder);
    exitStatus = status;
    close();
}
