/*
 * Lists a folder through an open descriptor and turns errno into text.
 */
#include "FileHandle.h"

#include <cstring>
#include <dirent.h>
#include <fcntl.h>

QString ErrnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

bool FolderNames(int handle, QList<QByteArray> *names)
{
    // closedir closes the descriptor that the listing was opened on, so a duplicate is used and
    // the caller's handle stays open.
    const int listing = fcntl(handle, F_DUPFD_CLOEXEC, 0);
    DIR *dir = listing >= 0 ? fdopendir(listing) : nullptr;
    if (!dir) {
        // When fdopendir fails it has not taken the duplicate over.
        if (listing >= 0)
            ::close(listing);
        return false;
    }
    rewinddir(dir); // the duplicate shares its position with the handle
    while (const dirent *entry = readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names->append(name);
    }
    closedir(dir);
    return true;
}
