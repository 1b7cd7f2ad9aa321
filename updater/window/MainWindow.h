#pragma once

#include "manifest/SFile.h"
#include "update/ProgressText.h"

#include <QElapsedTimer>
#include <QList>
#include <QMainWindow>
#include <QNetworkReply>
#include <QStringList>

#include <memory>

QT_BEGIN_NAMESPACE
namespace Ui {
class MainWindowClass;
}
class QLabel;
class QNetworkAccessManager;
class QPushButton;
class QThread;
class QTimer;
QT_END_NAMESPACE

class ActivityLabelPaint;
class BodyWriter;
class FileUpdateRetriever;
class PaintThrottle;
struct FileStamp;
struct ScanRecord;

// The updater's one window. Its form and carousel live in updater/window, the update
// sequence that its constructor starts in updater/update.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr, Qt::WindowFlags flags = {});
    ~MainWindow() override;

public slots:
    void errorMessage(QNetworkReply::NetworkError);
    void downloadFinished();
    void progressionDownload(qint64 bytesReceived, qint64 bytesTotal);
    void DownloadCurrentFile();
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
    bool SaveDownloadedFile(QNetworkReply *reply);
    void LaunchGame();
    QString FormatSpeed(qint64 bytesReceived) const;
    void TryLaunchUpdate();
    void StartTransfer(const QString &url, const QString &targetPath, qint64 expectedSize = -1);
    void StreamReplyBody();
    QNetworkReply *EndTransfer();
    bool FinishTransfer(QByteArray *body = nullptr);
    void CountFailedAttempt();
    void AbortStalledTransfer();
    void TakeNextFile();
    void StartManifestScan(const QByteArray &manifest);
    void RetryManifest();
    void UnpackManifest();
    bool StoreUnpackedManifest(const QByteArray &manifest);

    // Progress texts (MainWindow_Progress.cpp)
    void ShowActivity(const QString &prefix, const QString &name,
                      const QString &suffix = QString());
    void ShowTotalProgress(qint64 bytesDone, qint64 bytesTotal);

    // Record of the game folder between runs (MainWindow_ScanState.cpp)
    static bool VerifyAllFilesRequested();
    void RemoveObsoleteFiles();
    void RecordWrittenFile(const QString &relativePath, const FileStamp &stamp,
                           const QByteArray &digestHex);
    void SaveScanState();

    // Manifest signature (MainWindow_Signature.cpp)
    void DownloadManifestSignature();
    void ManifestSignatureFinished();

    Ui::MainWindowClass *ui = nullptr;

    // Update sequence
    QList<SFile> filesToUpdate;
    QStringList servers;
    QString pathToUpdate;
    SFile currentFile;
    qint32 tryCount = 0;
    qint32 serverIndex = 0;
    qint32 maxTries = 3;
    bool downloadError = false;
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

    // The activity text, shortened to fit when painted; the clock of the caption's rate,
    // started with the first file transfer.
    ActivityLabelPaint *activityPaint = nullptr;
    QElapsedTimer totalTimer;
    ProgressWords progressWords;

    // Owned by the run: one access manager for every request, and the scan worker.
    QNetworkAccessManager *network = nullptr;
    std::unique_ptr<FileUpdateRetriever> retriever;
    std::unique_ptr<QThread> retrieverThread;
    // The updater's own folder in the game folder, for bodies on their way into place.
    QString temporaryFolder;
    // What the scan found; shared with the worker, which fills it before its finished notice.
    std::shared_ptr<ScanRecord> scanRecord;

    // The transfer in flight: its reply, the file its body streams into, the silence watch.
    QNetworkReply *currentReply = nullptr;
    std::unique_ptr<BodyWriter> bodyWriter;
    QTimer *stallTimer = nullptr;

    // The manifest attempt being checked: its URL, its bytes as received (the very bytes that
    // are checked and unpacked) and the public keys it must be signed with.
    QString manifestUrl;
    QByteArray manifestBytes;
    QStringList manifestKeys;

    friend class TestSequence;
};
