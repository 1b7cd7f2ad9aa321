# The data of the whole-update benchmark (sourced by run.sh): the games as players should have
# them under $work/game/NAME, their publication under $work/www/NAME, and the peers' lists
# under $work/lists/NAME.*.
#
# Games: real (the Debian package's tree, hard links into the cache), slow (500 of its files),
# game2g (2 GiB, 400 files), small (5,000 x 4 KiB), big1g (one 1 GiB file), many (200,000
# entries), resume (one 512 MiB file), archive (a 1 GiB archive and an older copy of it).

# The address of the slow link's server side is known before the link exists: the lists of
# the slow case point at it.
slow_base=http://$slow_server_ip/slow

make_data() {
    local gen=()
    has_any fresh-2g uptodate-2g && gen+=(--case game2g=game)
    has_case fresh-small && gen+=(--case small=small)
    has_any fresh-1g limit && gen+=(--case big1g=big)
    has_case uptodate-200k && gen+=(--case many=many)
    has_case resume && gen+=(--case resume=resume)
    has_case delta && gen+=(--case archive=archive)
    echo "Generating data under $work ..."
    # One generator per game at once: the writing of one overlaps the hashing of another.
    local pids=() k
    for ((k = 0; k < ${#gen[@]}; k += 2)); do
        timeout "$run_timeout" python3 "$here/gendata.py" "$work" --port "$port" \
            "${gen[k]}" "${gen[k + 1]}" &
        pids+=($!)
    done
    if has_any game-fresh game-warm game-cold game-verify game-slow; then
        local tree
        tree=$(realgame_tree) || exit 1
        mkdir -p "$work/game"
        cp -al "$tree" "$work/game/real"
        python3 "$lib/lists.py" "$work/game/real" "$lists/real" "$base/real/update/files"
        echo "Real game: $realgame_package, $(wc -l <"$lists/real.paths") files," \
            "$(du -sm --apparent-size "$work/game/real" | cut -f1) MiB"
        if has_case game-slow; then
            python3 "$lib/lists.py" "$work/game/real" "$lists/slow" "$slow_base/update/files" \
                --count 500 --link-to "$work/game/slow"
        fi
    fi
    for k in "${pids[@]}"; do wait "$k" || { echo "generating the data failed" >&2; exit 1; }; done
    echo "Publishing with $(basename "$publish") ..."
    local game
    pids=()
    for game in "$work"/game/*; do
        timeout "$run_timeout" "$publish" -q "$game" "$work/www/$(basename "$game")" &
        pids+=($!)
    done
    for k in "${pids[@]}"; do wait "$k" || { echo "publishing failed" >&2; exit 1; }; done
    chmod -R a+rX "$work/www"
    if has_case delta; then
        block_map_of "$work/www/archive/update/files/data.pak"
    fi
}

# block_map_of FILE: what the published block map beside FILE says, when there is one.
block_map_of() {
    local map
    map=$(find "$(dirname "$1")" -maxdepth 1 -name "$(basename "$1")?*" -type f | head -1)
    if [ -z "$map" ]; then
        echo "No block map beside $(basename "$1")."
        return
    fi
    local block
    block=$(od -An -t u4 -j 16 -N 4 "$map" | tr -d ' ')
    echo "Block map $(basename "$map"): $(stat -c %s "$map") bytes, blocks of $block bytes" \
        "(the archive's rewrites are blocks of 4096)."
}
