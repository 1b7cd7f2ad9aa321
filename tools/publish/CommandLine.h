#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

struct PublishRequest;

// The tool's command line: its options, their help, and what they ask for.
class CommandLine {
public:
    CommandLine();

    // False with a message when the arguments cannot be parsed.
    bool Parse(const QStringList &arguments, QString *errorString);

    bool helpAsked() const;
    bool versionAsked() const;
    QString helpText() const { return parser.helpText(); }
    void ShowVersion() { parser.showVersion(); }

    QStringList positionalArguments() const { return parser.positionalArguments(); }
    bool checkAsked() const { return parser.isSet(check); }
    bool signAsked() const { return parser.isSet(sign); }

    // The publication that the options ask for; false with a message when they do not fit.
    bool ReadPublishRequest(PublishRequest *request, QString *errorString) const;

private:
    bool ReadManifestVersion(PublishRequest *request, QString *errorString) const;
    bool ReadExclusions(PublishRequest *request, QString *errorString) const;

    QCommandLineParser parser;
    const QCommandLineOption check;
    const QCommandLineOption manifestPath;
    const QCommandLineOption filesPath;
    const QCommandLineOption exclude;
    const QCommandLineOption noDefaultExcludes;
    const QCommandLineOption manifestOnly;
    const QCommandLineOption quiet;
    const QCommandLineOption sign;
    const QCommandLineOption manifestVersion;
};
