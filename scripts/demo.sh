#!/usr/bin/env bash
# The whole job in one command: installs what is needed, builds, makes a small sample game,
# publishes it with zey.updater.publish, serves the mirror with nginx on 127.0.0.1, makes a
# player's copy of the game stale, and lets zey.updater.gui bring it up to date and start the
# game. Then it tells what happened and stops the server.
#
# The updater runs in a real window when DISPLAY is set, under Xvfb otherwise. Everything the
# demo makes stays in one folder under /tmp, named at the end, for a look at the log.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

say() { printf '\n== %s\n' "$*"; }

say "Installing the Debian packages (scripts/install-deps.sh)"
scripts/install-deps.sh

say "Building zey.updater.gui and zey.updater.publish (preset test)"
cmake --preset test >/dev/null
cmake --build --preset test --target zey.updater.gui zey.updater.publish
updater=$repo/build/test/updater/app/zey.updater.gui
publish=$repo/build/test/tools/publish/zey.updater.publish

# nginx runs its workers as another user when started as root: every folder it serves from
# must be readable by others, which a fresh mktemp folder is not.
demo=$(mktemp -d /tmp/zey-demo.XXXXXX)
chmod 0755 "$demo"
game=$demo/game       # the game as the operator has it
mirror=$demo/mirror   # the update server's document root
player=$demo/player   # a player's installation
server=$demo/nginx    # nginx's configuration, logs and temporary files
mkdir -p "$game" "$server"

nginx_pid=
stop_server() {
    if [ -n "$nginx_pid" ] && kill -0 "$nginx_pid" 2>/dev/null; then
        kill "$nginx_pid"
        wait "$nginx_pid" 2>/dev/null || true
    fi
}
trap stop_server EXIT

say "Making a sample game in $game"
mkdir -p "$game/data/maps" "$game/data/textures" "$game/data/config" "$game/sounds"
cat >"$game/ZEY.exe" <<'EOF'
#!/bin/sh
# Stand-in for the game: says that it started.
echo "game started" >"$(dirname "$0")/game-started.txt"
echo "game started"
EOF
chmod 0755 "$game/ZEY.exe"
printf 'Zey, sample edition.\n' >"$game/readme.txt"
printf 'resolution=1920x1080\nvolume=80\n' >"$game/data/config/settings.cfg"
for level in 1 2 3; do
    head -c $((40000 * level)) /dev/urandom >"$game/data/maps/level$level.map"
done
head -c $((6 * 1024 * 1024)) /dev/urandom >"$game/data/textures/world.pak"
head -c 300000 /dev/urandom >"$game/sounds/menu music.ogg"
(cd "$game" && find . -type f | sort | sed 's|^\./|    |')

say "Publishing it: zey.updater.publish $game $mirror"
"$publish" "$game" "$mirror"

say "Serving $mirror with nginx on 127.0.0.1"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$server/nginx.conf" <<EOF
daemon off;
worker_processes 1;
pid $server/nginx.pid;
events { worker_connections 64; }
http {
    access_log $server/access.log;
    default_type application/octet-stream;
    server {
        listen 127.0.0.1:$port;
        root $mirror;
    }
}
EOF
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
"$nginx_bin" -e "$server/error.log" -c "$server/nginx.conf" -p "$server" &
nginx_pid=$!
base=http://127.0.0.1:$port
for _ in $(seq 50); do
    curl -fsS -o /dev/null "$base/update/updatefile.comp" 2>/dev/null && break
    sleep 0.1
done
curl -fsS -o /dev/null "$base/update/updatefile.comp" || {
    echo "nginx does not serve the manifest; its log:"
    cat "$server/error.log"
    exit 1
}
echo "    $base/update/updatefile.comp is served"
: >"$server/access.log"

say "Making the player's copy in $player, part of it stale"
cp -a "$game" "$player"
printf 'volume=10\n' >>"$player/data/config/settings.cfg"
echo "    edited  data/config/settings.cfg"
rm "$player/data/maps/level2.map"
echo "    deleted data/maps/level2.map"
printf 'damaged' | dd of="$player/data/textures/world.pak" bs=1 seek=1000 conv=notrunc status=none
echo "    damaged data/textures/world.pak"
echo "    the updater has to fetch:"
"$publish" --check "$mirror/update/updatefile.comp" "$player" 2>/dev/null | sed 's/^/        /' || true

cat >"$player/config.ini" <<EOF
[Config]
ActivateLog=true
ServerWhereDownload=$base
PathToUpdate=$player
ExeToLaunch=$player/ZEY.exe
ParallelTransfers=8
BigFileUpdates=true
EOF
echo "    config.ini:"
sed 's/^/        /' "$player/config.ini"

say "Running zey.updater.gui in $player"
# The server list always holds the three built-in servers too (closed loopback ports in this
# build); a run that starts on one of them fails over to nginx after three quick refusals.
status=0
if [ -n "${DISPLAY:-}" ]; then
    (cd "$player" && timeout 120 "$updater") || status=$?
else
    echo "    (no display: under Xvfb)"
    (cd "$player" && xvfb-run -a timeout 120 "$updater") || status=$?
fi
for _ in $(seq 50); do
    [ -f "$player/game-started.txt" ] && break
    sleep 0.1
done

say "What happened"
if [ "$status" -eq 124 ]; then
    echo "The updater did not finish within 120 seconds and was stopped."
fi
echo "Requests served by nginx:"
awk '{ print "    " $7 " -> " $9 ", " $10 " bytes" }' "$server/access.log"
echo "The updater's log, $player/log.txt:"
if [ -f "$player/log.txt" ]; then
    iconv -f latin1 -t utf-8 "$player/log.txt" | sed 's/^/    /'
else
    echo "    (none written)"
fi
result=0
if [ -f "$player/game-started.txt" ]; then
    echo "The game started: $player/game-started.txt says \"$(cat "$player/game-started.txt")\"."
else
    echo "The game did not start."
    result=1
fi
if "$publish" --check "$mirror/update/updatefile.comp" "$player" >/dev/null 2>&1; then
    echo "The player's copy now matches the publication (zey.updater.publish --check)."
else
    echo "The player's copy still differs from the publication:"
    "$publish" --check "$mirror/update/updatefile.comp" "$player" 2>&1 | sed 's/^/    /' || true
    result=1
fi
stop_server
echo "nginx stopped. Everything the demo made is in $demo (rm -rf it when done)."
exit $result
