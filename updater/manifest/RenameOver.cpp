/*
 * Replaces the target through the platform's own rename call, because QFile::rename refuses a name
 * that is already taken.
 */
#include "RenameOver.h"

#include <QDir>
#include <QFile>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cstdio>
#endif

bool RenameOver(const QString &from, const QString &to)
{
#ifdef Q_OS_WIN
    // The converted strings are temporaries that live until the call returns, so their pointers
    // stay valid.
    return ::MoveFileExW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(from).utf16()),
                         reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(to).utf16()),
                         MOVEFILE_REPLACE_EXISTING)
        != 0;
#else
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
#endif
}
