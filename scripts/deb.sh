#!/usr/bin/env bash
# Builds the Debian package from an optimised build folder and checks it: its file list, its
# declared dependencies, lintian (any error fails), the desktop entry, the AppStream metainfo
# and the server's systemd unit as the package ships them.
# Usage: scripts/deb.sh [BUILD_FOLDER]   (default build/bench, the benchmarks' Release build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
scripts/packages.sh g++ cmake ninja-build pkg-config qt6-base-dev libqt6sql6-sqlite qt6-multimedia-dev qt6-speech-dev qt6-declarative-dev libxcb1-dev \
    libboost-dev libhiredis-dev libminiupnpc-dev dpkg-dev fakeroot lintian appstream desktop-file-utils

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_INSTALL_SYSCONFDIR=/etc -DCMAKE_INSTALL_BINDIR=games >/dev/null
cmake --build "$build" -j2
rm -f "$build"/tintafall_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/tintafall_*.deb)
echo "-- $deb"

status=0
fail() { echo "FAILED: $*"; status=1; }

# The files, exactly: every program, its manual page, the packs, the desktop files, the
# icons, the server's unit and defaults, and what Debian wants in the doc folder.
expected=$(cat <<'LIST'
./etc/default/tintafall-server
./etc/tintafall-server/versions.inf
./usr/games/tintafall
./usr/games/tintafall-bot
./usr/games/tintafall-lang
./usr/games/tintafall-server
./usr/lib/systemd/system/tintafall-server.service
./usr/share/applications/io.github.tintafall.Tintafall.desktop
./usr/share/doc/tintafall/changelog.gz
./usr/share/doc/tintafall/copyright
./usr/share/icons/hicolor/128x128/apps/io.github.tintafall.Tintafall.png
./usr/share/icons/hicolor/16x16/apps/io.github.tintafall.Tintafall.png
./usr/share/icons/hicolor/256x256/apps/io.github.tintafall.Tintafall.png
./usr/share/icons/hicolor/32x32/apps/io.github.tintafall.Tintafall.png
./usr/share/icons/hicolor/48x48/apps/io.github.tintafall.Tintafall.png
./usr/share/icons/hicolor/64x64/apps/io.github.tintafall.Tintafall.png
./usr/share/icons/hicolor/scalable/apps/io.github.tintafall.Tintafall.svg
./usr/share/man/man1/tintafall-lang.1.gz
./usr/share/man/man6/tintafall-bot.6.gz
./usr/share/man/man6/tintafall.6.gz
./usr/share/man/man8/tintafall-server.8.gz
./usr/share/metainfo/io.github.tintafall.Tintafall.metainfo.xml
./usr/share/tintafall/installed-layout
./usr/share/tintafall/lang/GameDe.lang
./usr/share/tintafall/lang/GameEn.lang
./usr/share/tintafall/lang/GameFr.lang
LIST
)
actual=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
if [ "$actual" != "$expected" ]; then
    fail "file list differs (- expected, + package):"
    diff <(echo "$expected") <(echo "$actual") || true
fi

# Dependencies come from the binaries (dpkg-shlibdeps): Qt's widgets for the game, Qt's
# network library for its sockets and web requests and Qt SQL for the statistics, the C and C++
# libraries for all, miniupnpc for a host's port mapping on its router; the SQLite driver of Qt
# SQL is named by hand (a plugin); conffiles and scripts as written.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
names=$(tr ',' '\n' <<<"$depends" | awk '{print $1}')
for library in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 libqt6sql6 \
    libqt6sql6-sqlite libminiupnpc17; do
    grep -Fqx "$library" <<<"$names" || fail "Depends lacks $library"
done
# Qt's own texts (standard buttons, the colour chooser) in the player's language come from
# Qt's translations, which the language packs rely on.
recommends=$(dpkg-deb -f "$deb" Recommends)
echo "Recommends: $recommends"
tr ',' '\n' <<<"$recommends" | awk '{print $1}' | grep -Fqx qt6-translations-l10n ||
    fail "Recommends lacks qt6-translations-l10n"
[ "$(dpkg-deb -f "$deb" Section)" = games ] || fail "Section is not games"
conffiles=$(dpkg-deb --info "$deb" conffiles)
[ "$conffiles" = $'/etc/default/tintafall-server\n/etc/tintafall-server/versions.inf' ] ||
    fail "conffiles: $conffiles"

lintian_log="$build/lintian.log"
lintian --fail-on error --display-info "$deb" >"$lintian_log" 2>&1 || fail "lintian found errors"
cat "$lintian_log"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
desktop-file-validate "$root"/usr/share/applications/*.desktop || fail "desktop entry"
appstreamcli validate --no-net "$root"/usr/share/metainfo/*.metainfo.xml || fail "metainfo"
# The unit as shipped, its program taken from the unpacked package.
if command -v systemd-analyze >/dev/null; then
    mkdir "$root/unit"
    sed "s|^ExecStart=/usr/games/|ExecStart=$root/usr/games/|" \
        "$root"/usr/lib/systemd/system/tintafall-server.service >"$root/unit/tintafall-server.service"
    output=$(systemd-analyze verify --man=no "$root/unit/tintafall-server.service" 2>&1) ||
        fail "systemd-analyze verify"
    if grep -q tintafall-server <<<"$output"; then
        echo "$output"
        fail "systemd-analyze verify complains about the unit"
    fi
fi
# The dump is read whole before it is searched: grep -q would stop reading at the first line
# and, under pipefail, the compiler's broken pipe would fail the check.
dump=$("$root"/usr/games/tintafall-lang dump "$root"/usr/share/tintafall/lang/GameFr.lang) ||
    fail "the packaged pack compiler cannot read a packaged pack"
grep -q '^language=Fran' <<<"$dump" || fail "the packaged French pack names no language"

# The packaged game finds the packaged packs from /usr/games, as installed.
packs=$(env -i HOME="$root/home" QT_QPA_PLATFORM=offscreen "$root"/usr/games/tintafall --list-languages | cut -f3 | sort)
[ "$packs" = "$(printf '%s\n' "$root"/usr/share/tintafall/lang/Game{De,En,Fr}.lang)" ] ||
    fail "the packaged game lists: $packs"

[ $status -eq 0 ] && echo "package checks passed"
exit $status
