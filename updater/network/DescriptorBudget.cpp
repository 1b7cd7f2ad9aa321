#include "DescriptorBudget.h"

#include <QThreadPool>
#include <QtGlobal>

#include <climits>

#ifdef Q_OS_UNIX
#include <dirent.h>
#include <sys/resource.h>
#endif

namespace {

constexpr int DescriptorsPerConnection = 2;
// The folders that placing the bodies holds for the run (16), the log line being written, the
// state file and its replacement, the pipes of the game's start, a thread that Qt starts
// outside its pool.
constexpr int OwnReserve = 24;

#ifdef Q_OS_UNIX
constexpr rlim_t RaisedLimit = 1024;

// Descriptors open in this process; -1 when the system does not list them.
int OpenDescriptors()
{
    for (const char *listing : {"/proc/self/fd", "/dev/fd"}) {
        DIR *folder = opendir(listing);
        if (!folder)
            continue;
        int count = 0;
        while (const dirent *entry = readdir(folder)) {
            if (entry->d_name[0] != '.')
                ++count;
        }
        closedir(folder);
        return count - 1; // the listing's own
    }
    return -1;
}
#endif

} // namespace

void RaiseOpenFileLimit()
{
#ifdef Q_OS_UNIX
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= RaisedLimit)
        return;
    limit.rlim_cur
        = limit.rlim_max == RLIM_INFINITY ? RaisedLimit : qMin(limit.rlim_max, RaisedLimit);
    setrlimit(RLIMIT_NOFILE, &limit);
#endif
}

int DescriptorsLeft()
{
#ifdef Q_OS_UNIX
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY
        || limit.rlim_cur > rlim_t(INT_MAX))
        return INT_MAX;
    const int open = OpenDescriptors();
    // Unlisted: as many as a busy updater holds besides its transfers.
    const int used = open < 0 ? 32 : open;
    return qMax(0, int(limit.rlim_cur) - used);
#else
    return INT_MAX;
#endif
}

int DescriptorsForTransfers()
{
    const int left = DescriptorsLeft();
    if (left == INT_MAX)
        return INT_MAX;
    // Every thread of Qt's pool may start, and each takes a descriptor for its event loop.
    const int reserve = QThreadPool::globalInstance()->maxThreadCount() + OwnReserve;
    return qMax(0, left - reserve);
}

TransferBounds BoundTransfers(int wantedFiles, int descriptorsPerFile, int available)
{
    const auto wanted = [](int files) {
        return TransferBounds {files, qMax(4, 2 * files), qMax(2, files)};
    };
    const qint64 perFile = qMax(0, descriptorsPerFile);
    const qint64 room = qMax(0, available);
    TransferBounds bounds = wanted(qMax(1, wantedFiles));
    if (bounds.files * perFile + qint64(bounds.connections) * DescriptorsPerConnection <= room)
        return bounds;
    // Each file needs a connection of its own to move at all; what is left goes to connections.
    const int files
        = int(qBound<qint64>(1, room / (perFile + DescriptorsPerConnection), qint64(bounds.files)));
    bounds = wanted(files);
    const qint64 left = (room - files * perFile) / DescriptorsPerConnection;
    bounds.connections = int(qBound<qint64>(1, left, qint64(bounds.connections)));
    bounds.connectionsPerHost = qMin(bounds.connectionsPerHost, bounds.connections);
    return bounds;
}
