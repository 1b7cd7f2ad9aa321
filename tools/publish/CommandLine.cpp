/*
 * Declares the tool's options and turns a parsed command line into a PublishRequest. The
 * constructor registers the options with the parser, Parse must then succeed, and only after that
 * do the queries and ReadPublishRequest have values to read. ReadPublishRequest fills the plain
 * fields first and then runs the checks that can fail, stopping at the first failure, whose
 * message reaches the caller through errorString.
 */
#include "CommandLine.h"

#include "RunPublish.h"

namespace {

const char *const Description = R"(Publishes a game for zey.updater.gui.

  zey.updater.publish [options] GAME_DIR MIRROR_DIR
    Writes MIRROR_DIR/update/updatefile.comp (the manifest) and every game file below
    MIRROR_DIR/update/files, ready for any HTTP server whose document root is MIRROR_DIR.
    MIRROR_DIR/update is replaced as a whole, in one step once everything is written;
    the rest of MIRROR_DIR is left alone.

  zey.updater.publish --sign KEYFILE [options] GAME_DIR MIRROR_DIR
    The same, and signs the manifest with the key: MIRROR_DIR/update/updatefile.comp.sig,
    version one more than that of the signature it replaces, which must hold with the key
    (the first time: the time in seconds), unless --manifest-version gives one.

  zey.updater.publish keygen KEYFILE
    Creates a new signing key in KEYFILE (readable by its owner only; never replaced) and
    prints the line that config.ini takes to trust it.

  zey.updater.publish --check MANIFEST GAME_DIR
    Lists, one per line, the files that an updater would fetch into GAME_DIR with that
    manifest (updatefile.comp or updatefile.xml).

Exit codes:
  0  published; or --check: nothing to fetch
  1  --check: files to fetch (listed)
  2  bad options or arguments, GAME_DIR missing, GAME_DIR and MIRROR_DIR overlapping,
     a key file that cannot be used, a version not higher than the one already published,
     a previous signature that does not hold with the key (without --manifest-version)
  3  refused: a game file that the updater could not take back (each one named);
     nothing written
  4  a file could not be read or written, or changed while it was being copied, or the
     manifest given to --check cannot be read, unpacked or used whole; MIRROR_DIR left as
     it was)";

} // namespace

// The option objects are kept as members so that later lookups such as isSet(check) use the very
// object that was registered, and the name is not spelled out a second time. An option with a
// short and a long name, such as -x and --exclude, is one object, so either spelling sets it.
CommandLine::CommandLine()
    : check(QStringLiteral("check"),
            QStringLiteral("List what an updater would fetch: arguments MANIFEST GAME_DIR."))
    , manifestPath(QStringLiteral("manifest-path"),
                   QStringLiteral("URL path of the manifest below MIRROR_DIR; config.ini must give "
                                  "the same as RelativePathMajFile. Default: %1.")
                       .arg(MirrorLayout::DefaultManifestPath()),
                   QStringLiteral("path"), MirrorLayout::DefaultManifestPath())
    , filesPath(QStringLiteral("files-path"),
                QStringLiteral("URL path of the game files below MIRROR_DIR; config.ini must give "
                               "the same as RelativePathFiles. Default: %1.")
                    .arg(MirrorLayout::DefaultFilesPath()),
                QStringLiteral("path"), MirrorLayout::DefaultFilesPath())
    , exclude({QStringLiteral("x"), QStringLiteral("exclude")},
              QStringLiteral("Leave out the files and folders that match the pattern "
                             "(repeatable). Without a slash it matches a name at any depth "
                             "(*.bak); with one, the path from GAME_DIR (/config.ini, "
                             "saves/*.tmp); a final slash matches folders only."),
              QStringLiteral("pattern"))
    , noDefaultExcludes(QStringLiteral("no-default-excludes"),
                        QStringLiteral("Also publish the updater's own files, which are left out "
                                       "by default in any letter case: %1.")
                            .arg(ExclusionList::DefaultPatterns().join(QStringLiteral(", "))))
    , manifestOnly(QStringLiteral("manifest-only"),
                   QStringLiteral("Write only the manifest, replacing the old one in one step; "
                                  "the game files reach the server some other way."))
    , quiet({QStringLiteral("q"), QStringLiteral("quiet")},
            QStringLiteral("No progress bar and no summary; errors only."))
    , sign(QStringLiteral("sign"),
           QStringLiteral("Sign the manifest with the key in the file (made by keygen)."),
           QStringLiteral("keyfile"))
    // Not --version: that one prints the tool's own version.
    , manifestVersion(QStringLiteral("manifest-version"),
                      QStringLiteral("With --sign: the version to sign, higher than the one "
                                     "already published. Default: one more than it."),
                      QStringLiteral("number"))
{
    parser.setApplicationDescription(QString::fromUtf8(Description));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions({check, manifestPath, filesPath, exclude, noDefaultExcludes, manifestOnly,
                       quiet, sign, manifestVersion});
    // Positional arguments declared here only shape the help text; the parser does not check how
    // many were given.
    parser.addPositionalArgument(QStringLiteral("GAME_DIR"),
                                 QStringLiteral("The game as players should have it."));
    parser.addPositionalArgument(QStringLiteral("MIRROR_DIR"),
                                 QStringLiteral("The document root of the update server."));
}

bool CommandLine::Parse(const QStringList &arguments, QString *errorString)
{
    // parse() returns on an error, where process() would print it and end the program. It also
    // leaves acting on --help and --version to the caller, who asks for them with helpAsked and
    // versionAsked.
    if (parser.parse(arguments))
        return true;
    *errorString = parser.errorText();
    return false;
}

bool CommandLine::helpAsked() const
{
    // The long name under which addHelpOption registers its option; -h counts as well, being
    // another name of the same option.
    return parser.isSet(QStringLiteral("help"));
}

bool CommandLine::versionAsked() const
{
    return parser.isSet(QStringLiteral("version"));
}

bool CommandLine::ReadPublishRequest(PublishRequest *request, QString *errorString) const
{
    const QStringList arguments = parser.positionalArguments();
    // at() needs the index to exist, and nothing here counts the arguments: the caller must have
    // made sure that there are at least two.
    request->gameDir = arguments.at(0);
    request->mirrorDir = arguments.at(1);
    request->manifestOnly = parser.isSet(manifestOnly);
    request->quiet = parser.isSet(quiet);
    request->keyFile = parser.value(sign);
    // "--sign=" sets the option with an empty value. keyFile alone could not tell that from no
    // --sign at all, so the option itself is asked too.
    if (parser.isSet(sign) && request->keyFile.isEmpty()) {
        *errorString = QStringLiteral("--sign needs a key file");
        return false;
    }
    // ReadManifestVersion reads keyFile, and layout.Set is given mirrorDir, so both have to be
    // filled in by now. A failure leaves the request partly filled, and it is not to be used then.
    return ReadManifestVersion(request, errorString)
        && request->layout.Set(request->mirrorDir, parser.value(manifestPath),
                               parser.value(filesPath), errorString)
        && ReadExclusions(request, errorString);
}

bool CommandLine::ReadManifestVersion(PublishRequest *request, QString *errorString) const
{
    // Without the option, request->manifestVersion keeps the value it came with.
    if (!parser.isSet(manifestVersion))
        return true;
    if (request->keyFile.isEmpty()) {
        *errorString = QStringLiteral("--manifest-version needs --sign");
        return false;
    }
    bool ok = false;
    const QString text = parser.value(manifestVersion);
    const quint64 number = text.toULongLong(&ok);
    // toULongLong would take a leading blank or plus sign, so the first character must be a digit:
    // "12" passes, "+12" and " 12" do not. Text such as "12a", or a number beyond 64 bits, already
    // clears ok.
    if (!ok || text.isEmpty() || !text.at(0).isDigit()) {
        *errorString = QStringLiteral("--manifest-version %1 is no version number").arg(text);
        return false;
    }
    request->manifestVersion = number;
    return true;
}
bool CommandLine::ReadExclusions(PublishRequest *request, QString *errorString) const
{
    QString bad;
    if (!parser.isSet(noDefaultExcludes)) {
        // The default patterns ignore letter case on every system, while the user's own below
        // follow Add's default.
        for (const QString &pattern : ExclusionList::DefaultPatterns())
            request->exclusions.Add(pattern, &bad, Qt::CaseInsensitive);
    }
    // values() gives one entry for each -x or --exclude. They add to the defaults: Excludes
    // returns true at the first rule that matches, so no pattern can bring a file back.
    for (const QString &pattern : parser.values(exclude)) {
        if (!request->exclusions.Add(pattern, &bad)) {
            *errorString = QStringLiteral("the exclusion pattern '%1' cannot be used").arg(bad);
            return false;
        }
    }
    return true;
}
