// Alone in its file: the keys are the build's, and a test build links its own.
#include "Settings.h"

#include "app/BuiltinPublicKeys.h"

QStringList BuiltinPublicKeyTexts()
{
    return PublicKeyTexts(QStringLiteral(ZEY_BUILTIN_PUBLIC_KEYS_TEXT));
}
