#pragma once

#include <QtGlobal>

#include <cstddef>

// The two compressions behind Sha1Digest: each absorbs count consecutive 64-byte blocks into
// the five chaining words.

// Portable C++, 80 steps unrolled; the message schedule runs in workspace.
void Sha1CompressPortable(quint32 chaining[5], quint32 workspace[16], const quint8 *blocks,
                          std::size_t count);

// x86 SHA extensions. Only call it when Sha1CompressHardwareSupported() is true.
void Sha1CompressHardware(quint32 chaining[5], const quint8 *blocks, std::size_t count);
bool Sha1CompressHardwareSupported();
