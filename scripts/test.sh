#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the unit and end-to-end
# tests under AddressSanitizer and UndefinedBehaviorSanitizer (with the installed game in a
# temporary prefix), short fuzz runs, one pass of each benchmark in an optimised build, and
# the Debian package built from that build and checked (file list, dependencies, lintian).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/packages.sh g++ cmake ninja-build pkg-config qt6-base-dev libqt6sql6-sqlite qt6-multimedia-dev qt6-speech-dev qt6-declarative-dev libxcb1-dev \
    libcpp-httplib-dev libboost-dev libhiredis-dev libminiupnpc-dev redis-server fonts-dejavu-core libgtest-dev \
    libgmock-dev libbenchmark-dev \
    clang libclang-rt-14-dev imagemagick curl dpkg-dev fakeroot lintian appstream \
    desktop-file-utils systemd qt6-translations-l10n jq xvfb dbus-x11
# The homes behind NAT routers of tests/netns. miniupnpd-nftables is the bare daemon: no
# service, no questions (the package "miniupnpd", which has both, is not pulled in); the test
# starts its own daemon with its own configuration.
scripts/packages.sh nftables miniupnpd-nftables iproute2

status=0

# One short pass of a benchmark program, its figures on the console and in a JSON file beside
# it. A benchmark that stops with an error leaves the program's exit code at 0, so the JSON is
# read for errors too.
run_benchmark() {
    local program=$1
    local name json errors
    name=$(basename "$program")
    json="build/bench/$name.json"
    rm -f "$json"
    if ! QT_QPA_PLATFORM=offscreen "$program" --benchmark_min_time=0.2 \
        --benchmark_out="$json" --benchmark_out_format=json; then
        echo "BENCHMARK FAILED: $name ended with an error"
        return 1
    fi
    if ! errors=$(jq -r '.benchmarks[] | select(.error_occurred == true)
            | "\(.name): \(.error_message)"' "$json"); then
        echo "BENCHMARK FAILED: $name wrote no readable results to $json"
        return 1
    fi
    if [ -n "$errors" ]; then
        while IFS= read -r line; do
            echo "BENCHMARK FAILED: $name $line"
        done <<<"$errors"
        return 1
    fi
}

echo "== Tests (AddressSanitizer + UndefinedBehaviorSanitizer)"
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTINTAFALL_SANITIZE=ON \
    -DTINTAFALL_TESTS=ON >/dev/null
cmake --build build/test -j2
(cd build/test && QT_QPA_PLATFORM=offscreen ctest -j2 --output-on-failure --timeout 300) || status=1

echo "== Fuzz smoke runs"
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTINTAFALL_FUZZ=ON \
    -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build/fuzz -j2
for fuzzer in build/fuzz/bin/fuzz_*; do
    [ -x "$fuzzer" ] || continue
    corpus="build/fuzz/corpus/$(basename "$fuzzer")"
    mkdir -p "$corpus"
    echo "-- $(basename "$fuzzer") (30 s)"
    "$fuzzer" -max_total_time=30 -rss_limit_mb=2048 -print_final_stats=1 "$corpus" \
        >"build/fuzz/$(basename "$fuzzer").log" 2>&1 || { tail -n 40 "build/fuzz/$(basename "$fuzzer").log"; status=1; }
done

echo "== Benchmarks (one short pass each)"
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTINTAFALL_BENCH=ON >/dev/null
cmake --build build/bench -j2 --target benchmarks
for bench in build/bench/bin/bench_*; do
    [ -x "$bench" ] || continue
    run_benchmark "$bench" || status=1
done

echo "== Debian package (from the benchmarks' optimised build)"
scripts/deb.sh build/bench || status=1

if [ $status -ne 0 ]; then
    echo "SOME CHECKS FAILED"
fi
exit $status
