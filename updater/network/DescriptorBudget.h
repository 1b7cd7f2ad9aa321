#pragma once

// Open descriptors are a budget that the transfers share with everything else of the process:
// Qt and GLib make one for every thread they start (a pooled image thread included) and abort
// the whole program when they cannot. Connections and files in flight are therefore bounded so
// that the rest always finds room, whatever a mirror's redirects ask for.

// Raises the soft limit of open descriptors toward the hard one, as far as the updater can
// use: up to 1024, the usual default, which the game it starts inherits (beyond it a program
// that waits with select() overruns its descriptor sets).
void RaiseOpenFileLimit();

// Descriptors the toolkit needs to run the window and its threads; GLib aborts the whole
// program when one of its threads finds none: a hard limit of 18 (13 left at the start) brought
// that about, one of 20 (15 left) did not.
constexpr int ToolkitDescriptors = 14;

// Descriptors left under the soft limit now; very large where the system sets no such limit.
int DescriptorsLeft();

// Descriptors the transfers may still take: the soft limit less those open now and a reserve
// for Qt's threads and the updater's own files (log, state, the folders a file is placed
// through, the game's start). Very large where the system sets no such limit.
int DescriptorsForTransfers();

// Files in flight and connections (in all, and to one host and port) that fit into `available`
// descriptors, when each file holds `descriptorsPerFile` of its own and each connection may
// hold two at a time (a connection attempt to a second address, or a name lookup's, beside
// it). Never less than one file and one connection: a transfer that still finds no descriptor
// is a failed attempt like any other.
struct TransferBounds {
    int files = 1;
    int connections = 4;
    int connectionsPerHost = 2;
};
TransferBounds BoundTransfers(int wantedFiles, int descriptorsPerFile, int available);
