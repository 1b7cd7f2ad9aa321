#pragma once

#include <QString>

#include <cstdio>

// What the tool prints, in the local 8-bit encoding, one line each.
void Print(FILE *stream, const QString &text);

// The text with every control character (C0, DEL, C1) and every character that reorders or
// splits lines on a terminal written as \xNN or \u{NNNN}: names from a game folder or a
// manifest reach the operator's terminal, and must not drive it.
QString Escaped(const QString &text);

// A usage error on standard error, with the hint to --help; returns ExitUsage.
int Usage(const QString &message);

// An error on standard error; returns code.
int Error(int code, const QString &message);
