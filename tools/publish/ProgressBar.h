#pragma once

#include <QElapsedTimer>
#include <QtGlobal>

// A one-line progress bar on standard output while the files are hashed: files and bytes done,
// the rate. It draws only when standard output is a terminal, so logs and pipes stay clean.
class ProgressBar {
public:
    explicit ProgressBar(bool wanted);

    void Start(int totalFiles, qint64 totalBytes);
    void AddBytes(qint64 count);
    void FileDone();
    // Clears the bar's line.
    void Finish();

private:
    void Draw(bool force);

    bool enabled = false;
    int totalFiles = 0;
    qint64 totalBytes = 0;
    int filesDone = 0;
    qint64 bytesDone = 0;
    QElapsedTimer clock;
    qint64 lastDraw = -1;
};

// "1.5 MiB", "812 B": sizes for people.
QString SizeText(qint64 bytes);
