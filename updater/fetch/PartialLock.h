#pragma once

#include <QString>

// Holds the name of a big file's partial files for this updater alone, as long as it writes
// them: "<name>.lock" beside them, locked. A second updater started on the same game folder
// finds it held and fetches that file into files of its own name instead (not kept for a
// later run), and the end of its sequence leaves the held files alone. The lock goes with
// the process, so a killed updater holds nothing.
class PartialLock {
public:
    PartialLock() = default;
    ~PartialLock();
    PartialLock(const PartialLock &) = delete;
    PartialLock &operator=(const PartialLock &) = delete;

    // Takes the lock at this path, made when missing, without waiting; false when another
    // updater holds it or no file can be made there.
    bool Acquire(const QString &path);
    // Removes the lock file and lets go.
    void Release();

    // True when some updater holds the lock at this path.
    static bool IsHeld(const QString &path);
    // True when the file `name` of the resume folder belongs to partial files whose lock is
    // held: the name up to its first dot, followed by ".lock".
    static bool IsInUse(const QString &folder, const QString &name);

    static QString PathFor(const QString &base) { return base + QStringLiteral(".lock"); }

private:
    QString lockPath;
#ifdef Q_OS_WIN
    void *handle = nullptr;
#else
    int fd = -1;
#endif
};
