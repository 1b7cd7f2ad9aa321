#!/bin/sh
# Compiles the French and Italian locales into the build tree (LOCPATH), so that Wine can take
# its user language from LANG without the locales being installed system-wide.
set -u
target=$1
for locale in fr_FR it_IT; do
    [ -f "$target/$locale.UTF-8/LC_MESSAGES/SYS_LC_MESSAGES" ] && continue
    if [ ! -f "/usr/share/i18n/locales/$locale" ]; then
        echo "make-locales: /usr/share/i18n/locales/$locale is missing (Debian package locales)"
        exit 1
    fi
    mkdir -p "$target"
    localedef -i "$locale" -f UTF-8 "$target/$locale.UTF-8" || exit 1
done
