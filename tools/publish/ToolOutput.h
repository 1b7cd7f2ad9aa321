#pragma once

#include <QString>

#include <cstdio>

// What the tool prints, in the local 8-bit encoding, one line each.
void Print(FILE *stream, const QString &text);

// A usage error on standard error, with the hint to --help; returns ExitUsage.
int Usage(const QString &message);

// An error on standard error; returns code.
int Error(int code, const QString &message);
