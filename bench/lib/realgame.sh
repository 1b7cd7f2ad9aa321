# The real game of the benchmarks: a Debian game-data package that no one here wrote, taken at
# run time with apt-get download and dpkg-deb -x (sourced, bash). Nothing of it is committed.
#
#   realgame_tree   prints the folder of the unpacked game, fetching the package the first time;
#                   the package and its tree stay cached under $TMPDIR for the next run
#
# ZEY_BENCH_GAME_PACKAGE (wesnoth-1.16-data: 16,214 files, 188 MB) and ZEY_BENCH_GAME_FOLDER (the
# folder of the package that holds the game, usr/share/games/wesnoth/1.16) choose another one.

realgame_package=${ZEY_BENCH_GAME_PACKAGE:-wesnoth-1.16-data}
realgame_folder=${ZEY_BENCH_GAME_FOLDER:-usr/share/games/wesnoth/1.16}

realgame_tree() {
    local cache=${TMPDIR:-/tmp}/zey-bench-cache/$realgame_package
    local tree=$cache/tree/$realgame_folder
    if [ -f "$cache/complete" ]; then
        echo "$tree"
        return 0
    fi
    rm -rf "$cache"
    mkdir -p "$cache/deb"
    (cd "$cache/deb" && apt-get download -q -o APT::Sandbox::User=root "$realgame_package" >&2) || {
        echo "apt-get download $realgame_package failed (apt-get update first?)" >&2
        return 1
    }
    dpkg-deb -x "$cache"/deb/*.deb "$cache/tree"
    [ -d "$tree" ] || { echo "no $realgame_folder in $realgame_package" >&2; return 1; }
    # The package links its fonts to other packages' files, outside the game: a game folder
    # on a player's disk holds files only.
    find "$tree" -type l -delete
    chmod -R a+rX "$cache"
    rm -rf "$cache/deb"
    touch "$cache/complete"
    echo "$tree"
}
