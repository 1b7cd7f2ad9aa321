/*
 * Checks a single file or folder name, not a path, for what Windows or the XML manifest could not
 * carry. NameProblem returns the rest of a sentence about the name, or an empty string when it
 * finds nothing. The other two functions give a key under which names differing only in letter
 * case are equal, and recognise names shaped like the short ones that Windows generates.
 */
#include "GameNames.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

QString CodePoint(QChar c)
{
    return QString::number(c.unicode(), 16).toUpper().rightJustified(4, QLatin1Char('0'));
}

bool IsControl(char16_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

bool IsReservedOnWindows(const QString &name)
{
    static const QStringList devices = {"CON", "PRN", "AUX", "NUL"};
    // The device name counts with any extension: "nul.txt" is the device too.
    const QString stem = name.section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
    if (devices.contains(stem))
        return true;
    // "COM1" and "LPT9.txt" are reserved, "COM" and "COM10" are not. The last three values
    // compared are the superscript digits 1, 2 and 3, which Windows takes for digits here.
    if (stem.size() == 4
        && (stem.startsWith(QLatin1String("COM")) || stem.startsWith(QLatin1String("LPT")))) {
        const QChar last = stem.at(3);
        return (last >= QLatin1Char('0') && last <= QLatin1Char('9')) || last == QChar(0xb9)
            || last == QChar(0xb2) || last == QChar(0xb3);
    }
    return false;
}

} // namespace

QString NameProblem(const QString &name)
{
    if (name.isEmpty())
        return QStringLiteral("has an empty name");
    for (const QChar c : name) {
        if (c == QLatin1Char('\\'))
            return QStringLiteral(
                "holds a backslash, which the manifest reads as a folder separator");
        if (IsControl(c.unicode()))
            return QStringLiteral("holds a control character (U+%1)").arg(CodePoint(c));
        // Decoding puts U+FFFD in place of bytes it cannot read, so the real name is already lost
        // by now.
        if (c == QChar(0xfffd))
            return QStringLiteral("is not valid text in the file system's encoding");
        if (c == QChar(0xfffe) || c == QChar(0xffff))
            return QStringLiteral("holds a character that XML cannot carry (U+%1)")
                .arg(CodePoint(c));
        if (QStringLiteral("<>:\"|?*").contains(c))
            return QStringLiteral("holds the character '%1', which Windows file names cannot hold")
                .arg(c);
    }
    if (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        return QStringLiteral("ends with a dot or a blank, which Windows drops from file names");
    if (IsReservedOnWindows(name))
        return QStringLiteral("is a device name on Windows");
    return {};
}

QString WindowsNameKey(const QString &name)
{
    // "Data" and "DATA" both give "data".
    return name.toCaseFolded();
}

bool IsShortNameShape(const QString &name)
{
    // At most eight characters before the dot, ending in '~' and digits; at most three after.
    static const QRegularExpression shape(QStringLiteral("^[^.~]{1,6}~[0-9]{1,6}(\\.[^.]{1,3})?$"));
    // The expression alone would let through six characters, a tilde and six digits. The count
    // holds the part before the dot to eight, so "ABCDEF~1.TXT" passes and "ABCDEF~12" does not.
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    return (dot < 0 ? name.size() : dot) <= 8 && shape.match(name).hasMatch();
}
