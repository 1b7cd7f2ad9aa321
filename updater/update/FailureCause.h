#pragma once

#include "ExitStatus.h"
#include "network/TransferRequest.h"

#include <QCoreApplication>
#include <QString>

// The cause of a failed attempt in two forms from one French source text: its translation for
// the second line of the error message box, and the French text itself for the log, which is
// never translated.
struct FailureCause {
    // How much the cause tells a player about an item that failed on several servers. A server
    // that refuses connections is often only a built-in fallback that was never meant to
    // serve, while a mirror that answered 404 or sent a damaged file names what is wrong.
    enum class Weight {
        None, // no cause known
        Unreachable, // refused connection, unknown host, invalid address
        NoAnswer, // no answer in time, nothing more received, connection lost
        Answer, // the server answered, and the answer was refused (HTTP status, damaged body)
        Write, // the game folder refused the body: no other server can help
    };

    QString shown; // the window's language
    QString logged; // French, as the source text
    Weight weight = Weight::None;
    bool noSpace = false; // a write refused for want of room: a full disk, a quota
};

// The cause a message names out of an item's attempts: the one of more weight, and the later
// one when both weigh the same.
const FailureCause &MoreTelling(const FailureCause &earlier, const FailureCause &later);

// The cause from a source text (marked with QT_TRANSLATE_NOOP in the "MainWindow" context)
// and its "%1"-style arguments, filled in both forms alike.
template<typename... Args>
FailureCause MakeFailureCause(FailureCause::Weight weight, const char *source, const Args &...args)
{
    QString shown = QCoreApplication::translate("MainWindow", source);
    QString logged = QString::fromUtf8(source);
    if constexpr (sizeof...(Args) > 0) {
        shown = shown.arg(args...);
        logged = logged.arg(args...);
    }
    return {shown, logged, weight};
}

// The transfer's failure as the transport reports it, with the watches' times.
FailureCause TransferFailureCause(const TransferResult &result, int stallTimeoutMs,
                                  int connectTimeoutMs);

// A body that does not match its manifest Key.
FailureCause DigestMismatchCause(const QString &path);

// The game folder refused a write at `path`; `systemReason` is the file system's text (from
// QFile or qt_error_string), empty when unknown. The common refusals are told in the log's
// French and in the window's language, any other in the system's words. Too many open files
// is the process's state, not the folder's fault: a passing failure of Answer weight.
FailureCause WriteFailureCause(const QString &path, const QString &systemReason);

// The same refusal without the words "cannot write into the game folder", for a box whose main
// text already says so: the path and the reason.
QString WriteRefusalDetail(const QString &path, const QString &systemReason);

// How a run ends whose write was refused: no space, or a folder that cannot be written.
ExitStatus WriteRefusalStatus(const QString &systemReason);

// Seconds from milliseconds for a French log line: "0,5", "10".
QString LogSeconds(int ms);

// What a failed attempt's log line adds after the path: the cause as a clause of the line
// (" - serveur injoignable (connexion refusée)"), or nothing when none is known.
QString FailedAttemptSuffix(const QString &loggedCause);
