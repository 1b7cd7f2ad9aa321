#pragma once

// The transfer settings of config.ini, read afresh at every use like the others.

// TransferTimeout: milliseconds without a kilobyte of body after which an attempt is given up.
int TransferTimeoutMs();
// ConnectTimeout: milliseconds for a server to take the connection and start its answer.
int ConnectTimeoutMs();
// ParallelTransfers: game files in flight at once, 1 to MaxParallelTransfers.
int ParallelTransfers();

constexpr int MaxParallelTransfers = 32;

// BigFileUpdates: files above 1 MiB may be resumed from a partial file, rebuilt from their old
// copy and a block map, and fetched in ranges; false keeps every file one plain request.
bool BigFileUpdates();
