#include "Transport.h"

#include <QPointer>
#include <QSocketNotifier>

#include <curl/curl.h>

#include <mutex>

// libcurl calls these from inside curl_multi_socket_action and curl_multi_add_handle; they
// only change notifiers and the timer, never call back into libcurl.
struct TransportCallbacks {
    static int Socket(CURL *, curl_socket_t socket, int what, void *self, void *watch)
    {
        auto *transport = static_cast<Transport *>(self);
        auto *known = static_cast<Transport::SocketWatch *>(watch);
        if (what == CURL_POLL_REMOVE) {
            if (known)
                transport->dropWatch(known);
            return 0;
        }
        transport->watchSocket(qintptr(socket), what & CURL_POLL_IN, what & CURL_POLL_OUT, known);
        return 0;
    }

    static int Timer(CURLM *, long timeoutMs, void *self)
    {
        auto *transport = static_cast<Transport *>(self);
        if (timeoutMs < 0)
            transport->timer.stop();
        else
            transport->timer.start(int(qMin<long>(timeoutMs, 24L * 3600 * 1000)));
        return 0;
    }
};

Transport::Transport(QObject *parent)
    : QObject(parent)
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &TransportCallbacks::Socket);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &TransportCallbacks::Timer);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
    curl_multi_setopt(multi, CURLMOPT_PIPELINING, long(CURLPIPE_MULTIPLEX));
    setConnectionLimits(8, 4);

    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
}

Transport::~Transport()
{
    const QList<Transfer *> transfers = active.values();
    for (Transfer *transfer : transfers)
        remove(transfer);
    // Closing the kept connections reports their sockets through the callback once more.
    curl_multi_cleanup(multi);
}

void Transport::setConnectionLimits(int total, int perHost)
{
    total = qMax(1, total);
    curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, long(total));
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, long(qBound(1, perHost, total)));
    // Idle connections kept for reuse; without this libcurl keeps four per transfer added.
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, long(total));
}

std::unique_ptr<Transfer> Transport::get(const TransferRequest &request, BodySink sink)
{
    std::unique_ptr<Transfer> transfer(new Transfer(this, request, std::move(sink)));
    if (transfer->setUp() && !add(transfer.get()))
        transfer->fail(TransferResult::Failure::Other,
                       QStringLiteral("the transfer could not be started"));
    return transfer;
}

bool Transport::add(Transfer *transfer)
{
    if (curl_multi_add_handle(multi, transfer->easy) != CURLM_OK)
        return false;
    active.insert(transfer->easy, transfer);
    return true;
}

void Transport::remove(Transfer *transfer)
{
    if (active.remove(transfer->easy))
        curl_multi_remove_handle(multi, transfer->easy);
}

void Transport::watchSocket(qintptr socket, bool read, bool write, SocketWatch *watch)
{
    if (!watch) {
        watch = new SocketWatch;
        watch->read = new QSocketNotifier(socket, QSocketNotifier::Read, this);
        watch->write = new QSocketNotifier(socket, QSocketNotifier::Write, this);
        connect(watch->read, &QSocketNotifier::activated, this,
                [this, socket] { act(socket, CURL_CSELECT_IN); });
        connect(watch->write, &QSocketNotifier::activated, this,
                [this, socket] { act(socket, CURL_CSELECT_OUT); });
        curl_multi_assign(multi, curl_socket_t(socket), watch);
    }
    watch->read->setEnabled(read);
    watch->write->setEnabled(write);
}

void Transport::dropWatch(SocketWatch *watch)
{
    // The notifier may be the one whose signal is being delivered: disabled now, deleted
    // once the event loop is back.
    for (QSocketNotifier *notifier : {watch->read, watch->write}) {
        notifier->setEnabled(false);
        notifier->deleteLater();
    }
    delete watch;
}

void Transport::act(qintptr socket, int events)
{
    int running = 0;
    curl_multi_socket_action(multi, curl_socket_t(socket), events, &running);
    afterAction();
}

// Progress and ends are reported here, outside libcurl's callbacks, where a receiver may
// abort transfers or start new ones.
void Transport::afterAction()
{
    QList<QPointer<Transfer>> progressed;
    for (Transfer *transfer : std::as_const(active)) {
        if (transfer->progressed)
            progressed.append(transfer);
    }
    for (const QPointer<Transfer> &transfer : progressed) {
        if (transfer)
            transfer->reportProgress();
    }

    int left = 0;
    while (CURLMsg *message = curl_multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        // The message dies with the handle's removal: copy what is needed first.
        Transfer *transfer = active.value(message->easy_handle);
        const CURLcode code = message->data.result;
        if (transfer)
            transfer->done(code);
    }
}
