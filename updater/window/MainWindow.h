#pragma once

#include "manifest/SFile.h"
#include "update/ExitStatus.h"
#include "update/FailureCause.h"
#include "update/ProgressText.h"
#include "update/SequenceItem.h"

#include <QElapsedTimer>
#include <QList>
#include <QMainWindow>
#include <QStringList>

#include <list>
#include <memory>

QT_BEGIN_NAMESPACE
namespace Ui {
class MainWindowClass;
}
class QLabel;
class QPushButton;
class QThread;
class QTimer;
QT_END_NAMESPACE

class ActivityLabelPaint;
class DeferredBarValue;
class DeferredLabelText;
class FileUpdateRetriever;
class PaintThrottle;
struct FileStamp;
struct ScanRecord;
class StateLoad;
class ScanRelease;
class Transport;

// The updater's one window. Its form and carousel live in updater/window, the update
// sequence that its constructor starts in updater/update.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr, Qt::WindowFlags flags = {});
    ~MainWindow() override;

    // What the process returns: 0 only when the game was started (ExitStatus.h).
    int ExitCode() const { return int(exitStatus); }

public slots:
    void progressionDownload(qint64 bytesReceived, qint64 bytesTotal);
    void LaunchUpdate();
    void DownloadMajFileFinished();
    void updateBackground();
    void ChangeCurrentBackgroundImage();
    void onFilesToUpdateRetrieved(QList<SFile> files);

private:
    friend class TestMainWindow;

    // Carousel (MainWindow_Carousel.cpp)
    static constexpr int backgroundInterval = 10000; // ms between two pictures of the banner
    void CreateBackgroundButtons();
    void SwitchBackground(int from, int to);
    void FadeWidget(double start, double end, QWidget *widget);

    // Update sequence (updater/update)
    void StartUpdateSequence();
    void StopUpdateSequence();
    void LaunchGame();
    void EndWithoutGame(ExitStatus status);
    void EndWithRefusedWrite(const QString &detail, ExitStatus status);
    void EndWithFilesGivenUp();
    void NoteWriteFailure(const QString &path, const QString &reason);
    void NoteFailureCause(const FailureCause &cause);
    void ShowTransferProgress(qint64 bytesReceived, qint64 bytesTotal, qint64 speedBytes);
    void TryLaunchUpdate();
    void StartManifestScan(const QByteArray &manifest);
    void RetryManifest();
    void UnpackManifest();
    // False when the game folder refused it, with the system's reason.
    bool StoreUnpackedManifest(const QByteArray &manifest, QString *refusal);

    // Progress texts (MainWindow_Progress.cpp)
    void CreateProgressTexts();
    void ShowSpeed(qint64 bytesReceived);
    void ShowActivity(const QString &prefix, const QString &name,
                      const QString &suffix = QString());
    void ShowTotalProgress(qint64 bytesDone, qint64 bytesTotal);
    void FollowTotalBytes();
    QString RetryText(const SequenceItem &item) const;

    // Record of the game folder between runs (MainWindow_ScanState.cpp)
    static bool VerifyAllFilesRequested();
    void RemoveObsoleteFiles();
    void RecordWrittenFile(const QString &relativePath, const FileStamp &stamp,
                           const QByteArray &digestHex);
    void SaveScanState();

    // Transfers of the sequence (MainWindow_Transfer.cpp)
    void StartTransfer(SequenceItem &item, const QString &url, const QString &targetPath,
                       qint64 maxBodySize = -1);
    bool FinishTransfer(SequenceItem &item, QByteArray *body = nullptr);
    void FinishQueuedTransfer(SequenceItem &item, std::function<void(bool stored)> then);
    bool JudgeTransfer(SequenceItem &item, const BodyWriter::Ending &ending);
    void LogFailedTransfer(const SequenceItem &item, const Transfer &transfer);
    bool SaveDownloadedFile(SequenceItem &item, const BodyWriter::Ending &ending);
    void CountFailedAttempt(SequenceItem &item);
    void TransferProgress(SequenceItem &item, qint64 received, qint64 total);

    // Big game files: block-level update and resume (MainWindow_BigFile.cpp)
    bool IsBigFile(const SequenceItem &item) const;
    // The room that an earlier attempt's partial files of a big file take already.
    qint64 HeldByPartialFiles(const SFile &file) const;
    void StartBigFile(SequenceItem &item, const QString &url, const QString &targetPath);
    bool FinishBigFile(SequenceItem &item);

    // Game files (MainWindow_Files.cpp)
    void TakeNextFiles();
    void DownloadCurrentFile(SequenceItem &item);
    void RetryFile(SequenceItem &item);
    void downloadFinished(SequenceItem &item);
    void FileAttemptEnded(SequenceItem &item, bool stored);
    void LogFileStored(const SequenceItem &item);
    void FollowOldestFile();

    // Manifest signature (MainWindow_Signature.cpp)
    void DownloadManifestSignature();
    void ManifestSignatureFinished();
    // Keeps the signed version once its manifest is unpacked and stored.
    void RecordAcceptedManifest();

    Ui::MainWindowClass *ui = nullptr;

    // Update sequence
    QList<SFile> filesToUpdate;
    QStringList servers;
    QString pathToUpdate;
    qint32 maxTries = 3;
    qint32 allServersFailed = 0;
    qint32 firstServerIndex = 0;

    // Carousel
    qint32 currentBackground = 1;
    QList<QPushButton *> backgroundButtons;
    QTimer *backgroundTimer = nullptr;
    qint32 frontLabel = 1;
    // Merges the many small changes of an update into a few paints; fades play smoothly.
    PaintThrottle *paintThrottle = nullptr;

    QElapsedTimer transferTimer;
    bool speedInBytes = true;

    // The texts of the progress, built when the window paints from what they show: the
    // speed, the caption's bytes (its rate's clock starts with the first file), the activity
    // text shortened to fit.
    struct ShownProgress {
        qint64 speedBytes = 0;
        qint64 speedElapsedMs = 0;
        qint64 bytesDone = 0;
        qint64 bytesTotal = 0;
        qint64 totalElapsedMs = 0;
    } shown;
    DeferredLabelText *speedText = nullptr;
    DeferredLabelText *captionText = nullptr;
    ActivityLabelPaint *activityPaint = nullptr;
    // progressBarTotal's value, one step per finished transfer, given to the bar for a paint.
    DeferredBarValue *totalBarValue = nullptr;
    QElapsedTimer totalTimer;
    ProgressWords progressWords;

    // Owned by the run: the transport of every request, and the scan worker.
    std::unique_ptr<Transport> transport;
    std::unique_ptr<FileUpdateRetriever> retriever;
    std::unique_ptr<QThread> retrieverThread;
    // The updater's own folder in the game folder, for bodies on their way into place.
    QString temporaryFolder;
    // What the scan found; shared with the worker, which fills it before its finished notice.
    std::shared_ptr<ScanRecord> scanRecord;
    // The folder's state, read from the manifest's request on while the manifest arrives;
    // handed to the scan.
    std::unique_ptr<StateLoad> stateLoad;
    // Whether the scan's result is still wanted once the manifest is stored.
    std::shared_ptr<ScanRelease> scanRelease;

    // With several files in flight their bodies are written off this thread; declared before
    // the items, whose bodies it serves.
    std::unique_ptr<WriterPool> writerPool;
    // The manifest and then its signature, one attempt at a time; then the game files in
    // flight, oldest first, at most parallelTransfers of them.
    SequenceItem manifestItem;
    std::list<std::unique_ptr<SequenceItem>> filesInFlight;
    int parallelTransfers = 1;
    bool bigFileUpdates = false;
    int stallTimeoutMs = 0; // TransferTimeout and ConnectTimeout as the attempts use them
    int connectTimeoutMs = 0;
    qint64 allFilesReceived = 0; // body bytes of every file attempt, for the speed text
    // How the last transfer that failed ended: its cause, libcurl's words, the HTTP status.
    TransferResult lastFailedTransfer;
    // The cause of the attempt that failed last (known before the attempt is counted), and
    // whether the game folder refused its write; the detail of that refusal for the box of a
    // manifest that cannot be stored.
    FailureCause attemptCause;
    bool lastFailureWasWrite = false;
    QString writeRefusal;
    // The files given up, and the most telling cause of their attempts.
    FailureCause givenUpCause;
    QStringList givenUpFiles;
    ExitStatus exitStatus = ExitStatus::ClosedBeforeEnd;
    // The caption's bytes: the manifest's sizes of every listed file, and of those ended.
    qint64 totalBytes = 0;
    qint64 endedBytes = 0;

    // The manifest attempt being checked: its URL, its bytes as received (the very bytes that
    // are checked and unpacked) and the public keys it must be signed with.
    QString manifestUrl;
    QByteArray manifestBytes;
    QStringList manifestKeys;
    // The signed version and digest of the manifest being checked, recorded in
    // updatefile.version only once the manifest has been unpacked and stored: a signed manifest
    // that is no usable one must not raise the version that the next server's is held to.
    bool signatureHeld = false;
    quint64 signedVersion = 0;
    QByteArray signedDigest;

    friend class TestSequence;
};
