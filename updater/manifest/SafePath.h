#pragma once

#include <QString>

// A manifest path is outside input. It is safe when it stays below the game directory: not
// absolute ("\x", "/x"), no UNC prefix ("\\host"), no drive letter ("C:"), and no ".."
// component with either separator. The scan leaves unsafe entries out of its list and reports
// them apart; the sequence never requests or writes them.
bool IsSafeRelativePath(const QString &relativePath);
