/*
 * Runs a child process under a time limit and turns its outcome into a plain struct.
 */
#include "BinaryRun.h"

#include <QProcess>

BinaryRun RunBinary(const QString &program, const QStringList &arguments, int timeoutMs,
                    const QString &workingDirectory, const QProcessEnvironment &environment)
{
    QProcess process;
    process.setWorkingDirectory(workingDirectory);
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    BinaryRun run;
    // The wait also fails when the program could not be started, so that case gives the same
    // message, with exitCode left at -1.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        run.err = QStringLiteral("%1 did not finish").arg(program);
        return run;
    }
    // After a crash exitCode() means nothing, hence the -1.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

QProcessEnvironment OffscreenEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}
