#pragma once

#include <QFile>
#include <QString>
#include <QStringList>

#ifdef Q_OS_LINUX
#include <sys/inotify.h>
#include <unistd.h>
#endif

// Records what happens to the entries of one directory (Linux inotify; elsewhere it watches
// nothing and Working() is false). By default every open, read, write, creation, deletion and
// rename into it; `events` narrows that, for instance to changes only.
class AccessWatch {
public:
#ifdef Q_OS_LINUX
    static constexpr unsigned Changes = IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_TO;
    static constexpr unsigned Everything = IN_OPEN | IN_ACCESS | Changes;
#else
    static constexpr unsigned Changes = 0;
    static constexpr unsigned Everything = 0;
#endif

    explicit AccessWatch(const QString &directory, unsigned events = Everything)
    {
#ifdef Q_OS_LINUX
        descriptor = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (descriptor >= 0)
            inotify_add_watch(descriptor, QFile::encodeName(directory).constData(), events);
#else
        Q_UNUSED(directory);
        Q_UNUSED(events);
#endif
    }
    ~AccessWatch()
    {
#ifdef Q_OS_LINUX
        if (descriptor >= 0)
            close(descriptor);
#endif
    }
    AccessWatch(const AccessWatch &) = delete;
    AccessWatch &operator=(const AccessWatch &) = delete;

    bool Working() const
    {
        return descriptor >= 0;
    }

    // Names touched since the last call ("." for the directory itself).
    QStringList Touched()
    {
        QStringList names;
#ifdef Q_OS_LINUX
        alignas(inotify_event) char buffer[8192];
        for (ssize_t got; (got = read(descriptor, buffer, sizeof buffer)) > 0;) {
            for (char *at = buffer; at < buffer + got;) {
                const auto *event = reinterpret_cast<const inotify_event *>(at);
                names << (event->len ? QString::fromLocal8Bit(event->name) : QStringLiteral("."));
                at += sizeof(inotify_event) + event->len;
            }
        }
#endif
        return names;
    }

private:
    int descriptor = -1;
};
