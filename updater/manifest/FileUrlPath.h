#pragma once

#include <QString>

// A game file's relative path (slash-separated) as it goes into its download URL: every
// segment percent-encoded on its own, so "#", "?", "%" and blanks in a name reach the server as
// part of that name; the slashes between segments stay.
QString EncodedFilePath(const QString &path);
