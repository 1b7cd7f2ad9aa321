/*
 * Maps a transfer's outcome to a string literal, so the caller frees nothing and may keep the
 * pointer for the whole run.
 */
#include "TransferRequest.h"

const char *FailureName(TransferResult::Failure failure)
{
    using Failure = TransferResult::Failure;
    // Without a default label, a compiler that warns of unhandled enumerators can point out a new
    // Failure that has no name here.
    switch (failure) {
    case Failure::None:
        return "none";
    case Failure::BadUrl:
        return "bad URL";
    case Failure::UnknownHost:
        return "unknown host";
    case Failure::ConnectionRefused:
        return "connection refused";
    case Failure::ConnectTimeout:
        return "connection time-out";
    case Failure::Stalled:
        return "stalled";
    case Failure::HttpStatus:
        return "HTTP status";
    case Failure::TooLarge:
        return "too large";
    case Failure::WriteFailed:
        return "write failed";
    case Failure::Tls:
        return "TLS";
    case Failure::RedirectRefused:
        return "redirect refused";
    case Failure::TooManyRedirects:
        return "too many redirects";
    case Failure::ConnectionLost:
        return "connection lost";
    case Failure::BadAnswer:
        return "bad answer";
    case Failure::Aborted:
        return "aborted";
    case Failure::Other:
        return "other";
    }
    // Reached only by a value outside the enumerators, such as a cast integer; the result is never
    // null.
    return "?";
}
