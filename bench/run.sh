#!/usr/bin/env bash
# Builds a corpus of about 20 MiB of real files from this machine (text, C
# headers, executables), then prints the packing table: packed size against
# the input and against gzip -9, and packing and unpacking speed, per method
# and level. Then runs the decoder micro-benchmarks.
#
#   bench/run.sh            (from the repository root)
set -euo pipefail
cd "$(dirname "$0")/.."

corpus=bench/corpus
mkdir -p "$corpus"
if [ ! -s "$corpus/licenses.txt" ]; then
  cat /usr/share/common-licenses/* > "$corpus/licenses.txt"
  tar -cf - -C /usr include 2>/dev/null | head -c 12582912 > "$corpus/include.tar" || true
  budget=$((8 * 1024 * 1024))
  for exe in perl git gdb vim.basic python3 cmake; do
    path=$(command -v "$exe" || true)
    [ -n "$path" ] && [ -f "$path" ] || continue
    size=$(stat -L -c %s "$path")
    [ "$size" -le "$budget" ] || continue
    cp -L "$path" "$corpus/$exe.bin"
    budget=$((budget - size))
  done
fi
files=("$corpus"/*)
gzip_total=0
for f in "${files[@]}"; do
  gzip_total=$((gzip_total + $(gzip -9 -c "$f" | wc -c)))
done

cmake --preset bench >/dev/null
cmake --build --preset bench --target pack_table bench_unpack >/dev/null
echo "corpus: ${files[*]}"
build/bench/bench/pack_table --gzip "$gzip_total" "${files[@]}"
echo
build/bench/bench/bench_unpack --benchmark_min_time=0.5
