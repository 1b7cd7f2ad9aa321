#pragma once

#include <QString>

// Renames `from` over `to` in one step: a reader finds the old file or the new one, never
// neither, and whatever stands at `to` (a file, a link) is replaced, never followed.
bool RenameOver(const QString &from, const QString &to);
