#!/usr/bin/env bash
# Installs what is missing, builds the game and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/packages.sh g++ cmake ninja-build pkg-config qt6-base-dev libqt6sql6-sqlite qt6-multimedia-dev qt6-speech-dev qt6-declarative-dev libxcb1-dev qt6-speech-speechd-plugin \
    libboost-dev libhiredis-dev libminiupnpc-dev fonts-dejavu-core qt6-translations-l10n
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j2
if [ -x build/release/bin/tintafall ]; then
    exec build/release/bin/tintafall "$@"
fi
echo "Built everything in build/release/bin."
