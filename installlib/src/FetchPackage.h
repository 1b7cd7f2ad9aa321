// The download step: the Webpatch server fetches the install package, after replacing its own
// files first when it asks for that.
#pragma once

#include "ConfigFile.h"

// Hands the library's paths and the five values to the server and runs its download.
// Returns false when the download failed or the server's files could not be replaced; a COM
// failure on the way counts as success, so that the patch run still follows.
bool FetchPackage(const ConfigValues &values);
