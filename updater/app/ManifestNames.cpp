/*
 * Defines both manifest names; IsUpdaterWorkName recognises each of them too.
 */
#include "ManifestNames.h"

const QString ManifestName = QStringLiteral("updatefile.comp");
const QString UnpackedManifestName = QStringLiteral("updatefile.xml");
