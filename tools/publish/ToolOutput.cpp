/*
 * Formats and prints the tool's lines. Usage and Error pass their message through Escaped and
 * return the exit code for the caller to hand on. Print writes its text as given, so a caller that
 * prints a foreign name directly has to escape it first.
 */
#include "ToolOutput.h"

#include "ExitCode.h"

QString Escaped(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f))
            escaped += QStringLiteral("\\x%1").arg(uint(u), 2, 16, QLatin1Char('0'));
        else if (u == 0x2028 || u == 0x2029 || (u >= 0x202a && u <= 0x202e)
                 || (u >= 0x2066 && u <= 0x2069) || u == 0x200e || u == 0x200f)
            escaped += QStringLiteral("\\u{%1}").arg(uint(u), 4, 16, QLatin1Char('0'));
        else
            escaped += c;
    }
    return escaped;
}

void Print(FILE *stream, const QString &text)
{
    std::fprintf(stream, "%s\n", text.toLocal8Bit().constData());
}

int Usage(const QString &message)
{
    Print(stderr, QStringLiteral("zey.updater.publish: %1").arg(Escaped(message)));
    Print(stderr, QStringLiteral("Try 'zey.updater.publish --help'."));
    return ExitUsage;
}

int Error(int code, const QString &message)
{
    Print(stderr, QStringLiteral("zey.updater.publish: %1").arg(Escaped(message)));
    return code;
}
