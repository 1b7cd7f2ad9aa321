#include "ToolOutput.h"

#include "ExitCode.h"

void Print(FILE *stream, const QString &text)
{
    std::fprintf(stream, "%s\n", text.toLocal8Bit().constData());
}

int Usage(const QString &message)
{
    Print(stderr, QStringLiteral("zey.updater.publish: %1").arg(message));
    Print(stderr, QStringLiteral("Try 'zey.updater.publish --help'."));
    return ExitUsage;
}

int Error(int code, const QString &message)
{
    Print(stderr, QStringLiteral("zey.updater.publish: %1").arg(message));
    return code;
}
