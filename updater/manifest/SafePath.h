#pragma once

#include <QString>

// A manifest path is outside input. It is safe when it stays below the game directory: no
// drive letter ("C:"), no component that Windows reads as the parent folder (".." and any other
// name made only of dots and blanks with two dots or more: "...", ".. "), with either
// separator. A leading separator stays below a game directory that is set (the separators
// join), but names the root of the drive below an empty one (the working directory); a path
// starting with two separators is a UNC name there. The scan leaves unsafe entries out of its
// list and reports them apart; the sequence never requests or writes them.
bool IsSafeRelativePath(const QString &relativePath, const QString &baseDirectory = QString());
