#pragma once

#include "network/TransferRequest.h"

#include <QString>

// The cause of a failed attempt in the player's words, for the second line of the error
// message box: the transfer's failure as the transport reports it, with the watches' times.
QString TransferFailureText(const TransferResult &result, int stallTimeoutMs, int connectTimeoutMs);
