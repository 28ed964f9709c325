#!/usr/bin/env bash
# Installs the build into a temporary prefix and runs the installed game as a user would:
# settings go to the per-user file (also as root, for whom every folder is writable), packs
# are found in the installed data folder and in the per-user folder, and the install folder
# stays as installed. A copy outside an install (the build folder, an unpacked archive)
# still keeps Tintafall.ini beside its executable.
# Usage: install_test.sh BUILD_FOLDER VERSION
set -euo pipefail
build=$1
version=$2
work=$(mktemp -d)
restore_build_ini() { :; }
trap 'restore_build_ini; rm -rf "$work"' EXIT

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
check() { # check DESCRIPTION COMMAND...
    local what=$1
    shift
    "$@" || fail "$what"
}

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

for file in bin/tintafall bin/tintafall-server bin/tintafall-bot bin/tintafall-lang \
    share/tintafall/installed-layout share/tintafall/lang/GameEn.lang \
    share/tintafall/lang/GameFr.lang share/tintafall/lang/GameDe.lang \
    share/applications/io.github.tintafall.Tintafall.desktop \
    share/metainfo/io.github.tintafall.Tintafall.metainfo.xml \
    share/icons/hicolor/{16x16,32x32,48x48,64x64,128x128,256x256}/apps/io.github.tintafall.Tintafall.png \
    share/icons/hicolor/scalable/apps/io.github.tintafall.Tintafall.svg \
    share/man/man6/tintafall.6.gz share/man/man6/tintafall-bot.6.gz \
    share/man/man1/tintafall-lang.1.gz share/man/man8/tintafall-server.8.gz \
    share/doc/tintafall/copyright lib/systemd/system/tintafall-server.service \
    etc/default/tintafall-server etc/tintafall-server/versions.inf; do
    [ -f "$prefix/$file" ] || fail "not installed: $file"
done
for size in 16 32 48 64 128 256; do
    [ "$(identify -format '%wx%h' "$prefix/share/icons/hicolor/${size}x${size}/apps/io.github.tintafall.Tintafall.png" 2>/dev/null)" = "${size}x${size}" ] ||
        fail "icon of ${size} px has another size"
done

check "desktop-file-validate" desktop-file-validate "$prefix"/share/applications/*.desktop
check "appstreamcli validate" appstreamcli validate --no-net "$prefix"/share/metainfo/*.xml
if command -v systemd-analyze >/dev/null; then
    # The unit names the program at the configured prefix; point it at this install.
    mkdir "$work/unit"
    sed "s|^ExecStart=[^ ]*/tintafall-server|ExecStart=$prefix/bin/tintafall-server|" \
        "$prefix/lib/systemd/system/tintafall-server.service" >"$work/unit/tintafall-server.service"
    if ! output=$(systemd-analyze verify --man=no "$work/unit/tintafall-server.service" 2>&1) ||
        grep -q tintafall-server <<<"$output"; then
        echo "$output"
        fail "systemd-analyze verify"
    fi
fi

# The service's command line: the installed server with the defaults file's options (kept on
# loopback and a free port here) serves the installed versions.inf, which names this release.
IFS=. read -r major minor patch <<<"$version"
printf -v published 'TintafallVersion=%d\r\nTintafallURL=https://tintafall.example.org\r\n' \
    $((major * 100 + minor * 10 + patch))
cmp -s <(printf '%s' "$published") "$prefix/etc/tintafall-server/versions.inf" ||
    fail "versions.inf does not publish $version"
read -ra words <<<"$(. "$prefix/etc/default/tintafall-server" && echo "$TINTAFALL_SERVER_OPTIONS")"
arguments=()
for ((i = 0; i < ${#words[@]}; i++)); do
    case "${words[i]}" in
    --listen) arguments+=(--listen 127.0.0.1) && i=$((i + 1)) ;;
    --port) arguments+=(--port 0) && i=$((i + 1)) ;;
    # The file sits at the configured prefix; this install put it under its own.
    --versions) arguments+=(--versions "$prefix/etc/tintafall-server/versions.inf") && i=$((i + 1)) ;;
    --relay-port) arguments+=(--relay-port 0) && i=$((i + 1)) ;;
    *) arguments+=("${words[i]}") ;;
    esac
done
# The relay's port too is one of the system's choosing (a later --relay-port wins).
arguments+=(--relay-port 0)
"$prefix/bin/tintafall-server" "${arguments[@]}" >"$work/server.log" 2>&1 &
server=$!
for _ in $(seq 200); do
    grep -q '^listening on' "$work/server.log" && break
    sleep 0.05
done
port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/server.log")
if [ -n "$port" ]; then
    curl -s --noproxy '*' --max-time 5 -o "$work/served.inf" "http://127.0.0.1:$port/versions.inf" || true
    cmp -s <(printf '%s' "$published") "$work/served.inf" ||
        fail "the server with the service's options served: $(cat -A "$work/served.inf" 2>&1)"
else
    fail "the server with the service's options (${arguments[*]}) did not listen: $(cat "$work/server.log")"
fi
kill -TERM "$server" 2>/dev/null || true
wait "$server" || fail "the server did not stop cleanly on SIGTERM"

snapshot() { (cd "$1" && find . -printf '%p %y %s %m %T@\n' | sort); }
installed=$(snapshot "$prefix")

# Runs the game with a clean environment of the given variables until it has set up its
# terminate handler, then ends it as a desktop session would; its exit status is returned.
run_game() { # run_game HOME_FOLDER EXTRA_VARIABLES... -- PROGRAM ARGUMENTS...
    local home=$1
    shift
    local variables=()
    while [ "$1" != "--" ]; do
        variables+=("$1")
        shift
    done
    shift
    mkdir -p "$home" "$work/runtime"
    chmod 700 "$work/runtime"
    env -i PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$work/runtime" \
        QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 "${variables[@]}" "$@" &
    local pid=$!
    local program
    program=$(readlink -f "$1")
    local tries=0
    while [ $tries -lt 400 ] && kill -0 "$pid" 2>/dev/null; do
        local mask
        mask=$(awk '/^SigCgt:/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
        # SIGTERM is signal 15: bit 14 of the caught-signal mask, once the game itself (not
        # the shell that starts it) runs.
        if [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$program" ] &&
            (((0x${mask:-0} >> 14) & 1)); then
            break
        fi
        sleep 0.05
        tries=$((tries + 1))
    done
    kill -TERM "$pid" 2>/dev/null || true
    local status=0
    wait "$pid" || status=$?
    return $status
}

list_languages() { # list_languages HOME_FOLDER EXTRA_VARIABLES... -- PROGRAM
    local home=$1
    shift
    local variables=()
    while [ "$1" != "--" ]; do
        variables+=("$1")
        shift
    done
    shift
    env -i PATH=/usr/bin:/bin HOME="$home" ASAN_OPTIONS=detect_leaks=0 "${variables[@]}" \
        "$1" --list-languages | cut -f1,3
}

game=$prefix/bin/tintafall
check "--version names $version" grep -qx "Tintafall $version" <(env -i HOME="$work" ASAN_OPTIONS=detect_leaks=0 "$game" --version)
check "--help lists --settings" grep -q -- "--settings <file>" <(env -i HOME="$work" ASAN_OPTIONS=detect_leaks=0 "$game" --help)

# A user's own packs, made with the installed pack compiler: a new language, and a French
# pack of the installed name that takes the installed one's place.
make_user_packs() { # make_user_packs FOLDER
    mkdir -p "$1"
    "$prefix/bin/tintafall-lang" dump "$prefix/share/tintafall/lang/GameEn.lang" |
        sed 's/^language=.*/language=Testish/' >"$work/GameXx.txt"
    "$prefix/bin/tintafall-lang" build "$work/GameXx.txt" "$1/GameXx.lang"
    "$prefix/bin/tintafall-lang" dump "$prefix/share/tintafall/lang/GameFr.lang" |
        sed 's/^language=.*/language=Francais perso/' >"$work/GameFr.txt"
    "$prefix/bin/tintafall-lang" build "$work/GameFr.txt" "$1/GameFr.lang"
}

# Each way of naming the per-user folders: HOME alone, and the XDG variables.
for layout in home xdg; do
    home=$work/$layout/home
    mkdir -p "$home"
    if [ $layout = home ]; then
        variables=()
        config=$home/.config
        data=$home/.local/share
    else
        config=$work/$layout/config
        data=$work/$layout/data
        variables=("XDG_CONFIG_HOME=$config" "XDG_DATA_HOME=$data" "XDG_CACHE_HOME=$work/$layout/cache")
    fi

    expected=$(printf '%s\t%s\n' GameDe.lang "$prefix/share/tintafall/lang/GameDe.lang" \
        GameEn.lang "$prefix/share/tintafall/lang/GameEn.lang" \
        GameFr.lang "$prefix/share/tintafall/lang/GameFr.lang" | sort)
    packs=$(list_languages "$home" "${variables[@]}" -- "$game" | sort)
    [ "$packs" = "$expected" ] || fail "$layout: installed packs: $packs"

    make_user_packs "$data/Tintafall/lang"
    expected=$(printf '%s\t%s\n' GameDe.lang "$prefix/share/tintafall/lang/GameDe.lang" \
        GameEn.lang "$prefix/share/tintafall/lang/GameEn.lang" \
        GameFr.lang "$data/Tintafall/lang/GameFr.lang" \
        GameXx.lang "$data/Tintafall/lang/GameXx.lang" | sort)
    packs=$(list_languages "$home" "${variables[@]}" -- "$game" | sort)
    [ "$packs" = "$expected" ] || fail "$layout: user and installed packs, each once: $packs"

    run_game "$home" "${variables[@]}" -- "$game" || fail "$layout: the installed game exited with $?"
    ini=$config/Tintafall/Tintafall.ini
    if [ -f "$ini" ]; then
        grep -q '^\[Appearance\]' "$ini" || fail "$layout: $ini holds no [Appearance]"
    else
        fail "$layout: no per-user settings file $ini (running as uid $(id -u))"
    fi

    # An explicit settings file wins over the per-user one.
    run_game "$home" "${variables[@]}" -- "$game" --settings "$work/$layout/chosen.ini" ||
        fail "$layout: the game with --settings exited with $?"
    grep -q '^\[Appearance\]' "$work/$layout/chosen.ini" 2>/dev/null ||
        fail "$layout: --settings FILE was not written"
done

[ "$(snapshot "$prefix")" = "$installed" ] || {
    fail "the install folder changed:"
    diff <(echo "$installed") <(snapshot "$prefix") || true
}

# An unpacked archive: the programs and packs in one folder, settings beside them.
archive=$work/archive
mkdir "$archive"
cp "$prefix/bin/tintafall" "$prefix"/share/tintafall/lang/*.lang "$archive/"
home=$work/archive-home
packs=$(list_languages "$home" -- "$archive/tintafall" | sort)
expected=$(printf '%s\t%s\n' GameDe.lang "$archive/GameDe.lang" GameEn.lang "$archive/GameEn.lang" \
    GameFr.lang "$archive/GameFr.lang" | sort)
[ "$packs" = "$expected" ] || fail "archive: packs beside the executable: $packs"
run_game "$home" -- "$archive/tintafall" || fail "archive: the game exited with $?"
[ -f "$archive/Tintafall.ini" ] || fail "archive: no Tintafall.ini beside the executable"
[ ! -e "$home/.config/Tintafall" ] || fail "archive: wrote to the per-user folder"

# The build folder's own copy, as a developer runs it. A Tintafall.ini already there is put
# back afterwards.
build_ini=$build/bin/Tintafall.ini
if [ -e "$build_ini" ]; then
    mv "$build_ini" "$work/build.ini"
    restore_build_ini() { mv -f "$work/build.ini" "$build_ini"; }
else
    restore_build_ini() { rm -f "$build_ini"; }
fi
home=$work/build-home
run_game "$home" -- "$build/bin/tintafall" || fail "build folder: the game exited with $?"
[ -f "$build_ini" ] || fail "build folder: no Tintafall.ini beside the executable"
[ ! -e "$home/.config/Tintafall" ] || fail "build folder: wrote to the per-user folder"

if [ $failures -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "installed layout checks passed (uid $(id -u))"
