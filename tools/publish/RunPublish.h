#pragma once

#include "ExclusionList.h"
#include "MirrorLayout.h"

#include <QString>

#include <optional>

// One publication as the command line asks for it.
struct PublishRequest {
    QString gameDir;
    QString mirrorDir;
    MirrorLayout layout;
    ExclusionList exclusions;
    bool manifestOnly = false;
    bool quiet = false;
    QString keyFile; // empty: the manifest is not signed
    std::optional<quint64> manifestVersion;
};

// Publishes GAME_DIR into MIRROR_DIR; returns the tool's exit code, having printed what
// went wrong or (unless quiet) what was published.
int RunPublish(const PublishRequest &request);
