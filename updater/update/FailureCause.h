#pragma once

#include "network/TransferRequest.h"

#include <QCoreApplication>
#include <QString>

// The cause of a failed attempt in two forms from one French source text: its translation for
// the second line of the error message box, and the French text itself for the log, which is
// never translated.
struct FailureCause {
    QString shown; // the window's language
    QString logged; // French, as the source text
};

// The cause from a source text (marked with QT_TRANSLATE_NOOP in the "MainWindow" context)
// and its "%1"-style arguments, filled in both forms alike.
template<typename... Args> FailureCause MakeFailureCause(const char *source, const Args &...args)
{
    QString shown = QCoreApplication::translate("MainWindow", source);
    QString logged = QString::fromUtf8(source);
    if constexpr (sizeof...(Args) > 0) {
        shown = shown.arg(args...);
        logged = logged.arg(args...);
    }
    return {shown, logged};
}

// The transfer's failure as the transport reports it, with the watches' times.
FailureCause TransferFailureCause(const TransferResult &result, int stallTimeoutMs,
                                  int connectTimeoutMs);

// A body that does not match its manifest Key.
FailureCause DigestMismatchCause(const QString &path);

// What a failed attempt's log line adds after the path: the cause as a clause of the line
// (" - serveur injoignable (connexion refusée)"), or nothing when none is known.
QString FailedAttemptSuffix(const QString &loggedCause);
