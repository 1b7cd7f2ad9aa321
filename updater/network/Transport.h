#pragma once

#include "Transfer.h"

#include <QHash>
#include <QObject>
#include <QTimer>

#include <memory>

class QSocketNotifier;

// Every HTTP transfer of the updater: one libcurl multi handle driven by this thread's Qt event
// loop (a socket notifier per socket and direction, one single-shot timer), no thread of its
// own. Connections are kept between transfers and shared by HTTP/2 multiplexing; the
// connections open at once are bounded overall and per host, so a mirror that redirects
// through many ports and keeps every connection open cannot exhaust the file handles.
class Transport : public QObject {
    Q_OBJECT

public:
    explicit Transport(QObject *parent = nullptr);
    ~Transport() override;

    // Connections open at once (idle ones included) and per host and port. Transfers beyond
    // the bound wait for a connection.
    void setConnectionLimits(int total, int perHost);
    std::unique_ptr<Transfer> get(const TransferRequest &request, BodySink sink);

private:
    friend class Transfer;
    friend struct TransportCallbacks;
    struct SocketWatch {
        QSocketNotifier *read = nullptr;
        QSocketNotifier *write = nullptr;
    };

    bool add(Transfer *transfer);
    void remove(Transfer *transfer);
    void watchSocket(qintptr socket, bool read, bool write, SocketWatch *watch);
    void dropWatch(SocketWatch *watch);
    void act(qintptr socket, int events);
    void afterAction();

    void *multi = nullptr;
    QTimer timer;
    QHash<void *, Transfer *> active; // by easy handle
    bool acting = false;
};
