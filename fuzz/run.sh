#!/usr/bin/env bash
# Builds the fuzz targets and runs each for a bounded time from the seed
# corpus. Exits non-zero when a target reports a finding (crash, sanitizer
# report, broken check, timeout or memory blow-up); the input that caused it
# is left under <build>/fuzz/artifacts/<target>/.
#
# Usage: fuzz/run.sh [seconds per target, default 30]
# Environment: QEB_FUZZ_BUILD_DIR (default build/fuzz, as the fuzz preset),
#              QEB_FUZZ_WORKERS (parallel fuzzing processes per target, default 1).
set -euo pipefail

seconds=${1:-30}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QEB_FUZZ_BUILD_DIR:-$root/build/fuzz}
workers=${QEB_FUZZ_WORKERS:-1}

# The same cache entries as the fuzz preset, so either may configure the tree.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DQEB_BUILD_FUZZ=ON -DQEB_BUILD_TESTS=OFF -DQEB_WERROR=ON >/dev/null
cmake --build "$build" --target fuzz_unpack fuzz_packed fuzz_scan fuzz_pack qeb_make_seeds -j "$(nproc)"

# Archives for the unpack targets; images for fuzz_scan; plain files for
# fuzz_pack to pack.
seeds=$build/fuzz/seeds
scan_seeds=$build/fuzz/scan_seeds
pack_seeds=$build/fuzz/pack_seeds
rm -rf "$seeds" "$scan_seeds" "$pack_seeds"
mkdir -p "$seeds" "$scan_seeds" "$pack_seeds"
"$build/fuzz/qeb_make_seeds" "$seeds"
"$build/fuzz/qeb_make_seeds" "$scan_seeds" --scan
"$build/fuzz/qeb_make_seeds" "$pack_seeds" --pack

status=0
for target in fuzz_unpack fuzz_packed fuzz_scan fuzz_pack; do
    target_seeds=$seeds
    [ "$target" = fuzz_scan ] && target_seeds=$scan_seeds
    [ "$target" = fuzz_pack ] && target_seeds=$pack_seeds
    corpus=$build/fuzz/corpus/$target
    artifacts=$build/fuzz/artifacts/$target
    mkdir -p "$corpus" "$artifacts"
    args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -malloc_limit_mb=4096
          -artifact_prefix="$artifacts/" -print_final_stats=1)
    if [ "$workers" -gt 1 ]; then
        args+=(-fork="$workers")
    fi
    echo "== $target: ${seconds}s, $workers worker(s)"
    if ! "$build/fuzz/$target" "${args[@]}" "$corpus" "$target_seeds"; then
        echo "== $target: FINDING, see $artifacts" >&2
        status=1
    fi
done
exit $status
