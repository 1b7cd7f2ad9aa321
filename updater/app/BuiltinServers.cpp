// The built-in servers in a file of their own, like the built-in keys: a test build links its
// own list in their place.
#include "Settings.h"

#include "app/BuiltinServers.h"

QStringList BuiltinServers()
{
    return {QStringLiteral(ZEY_BUILTIN_SERVER_1), QStringLiteral(ZEY_BUILTIN_SERVER_2),
            QStringLiteral(ZEY_BUILTIN_SERVER_3)};
}
