#!/usr/bin/env bash
# Measures how often `qeb findkey` lists the packing key first: archives of
# real data from this machine (text from /usr/share/doc, executables from
# /usr/bin, pieces of a tar of files from /usr/lib, images from /usr/share/icons and
# /usr/share/pixmaps), of lines repeated with a changing number, and of random
# data, both methods, random keys.
#
#   bench/key_rank.sh [ARCHIVES_PER_KIND_AND_METHOD]   (default 60; from the repository root)
set -euo pipefail
cd "$(dirname "$0")/.."
per=${1:-60}

corpus=bench/corpus/keys
mkdir -p "$corpus"
if [ ! -s "$corpus/done" ]; then
  rm -rf "${corpus:?}"/*
  pick() {  # pick N FILE...: N of the files, spread over the list
    local n=$1
    shift
    printf '%s\n' "$@" | awk -v n="$n" -v total=$# 'NR % int(total / n + 1) == 0' | head -n "$n"
  }
  mapfile -t texts < <(find /usr/share/doc -type f -size +2k ! -name '*.gz' ! -name '*.bz2' \
    ! -name '*.xz' -exec grep -Il . {} + 2>/dev/null | sort)
  mapfile -t exes < <(find /usr/bin -maxdepth 1 -type f -size +8k | sort)
  mapfile -t images < <(find /usr/share/icons /usr/share/pixmaps -type f \
    \( -name '*.png' -o -name '*.svg' -o -name '*.xpm' \) -size +1k 2>/dev/null | sort)
  i=0
  for f in $(pick 40 "${texts[@]}"); do cp "$f" "$corpus/text-$((i++))"; done
  for f in $(pick 40 "${exes[@]}"); do cp "$f" "$corpus/exe-$((i++))"; done
  for f in $(pick 60 "${images[@]}"); do cp "$f" "$corpus/image-$((i++))"; done
  # A tar of every 50th file of /usr/lib, so that its pieces mix what it holds.
  find /usr/lib -type f -size -4M 2>/dev/null | sort | awk 'NR % 50 == 0' |
    tar -cf - -T - 2>/dev/null | head -c 33554432 > "$corpus/tar-all" || true
  head -c 4194304 /dev/urandom > "$corpus/random-0"
  touch "$corpus/done"
fi

# Lines that differ in a number only: few literals, each copied many times.
for m in 7 17 31 61; do
  [ -s "$corpus/lines-$m" ] ||
    awk -v m="$m" 'BEGIN { for (i = 0; i < 12000; i++) printf "line %d: the quick brown fox %d\n", (i + 3) % m, m % 10 }' \
      > "$corpus/lines-$m"
done

cmake --preset bench >/dev/null
cmake --build --preset bench --target key_rank >/dev/null
args=()
for f in "$corpus"/*-*; do
  args+=("$(basename "$f" | sed 's/-[^-]*$//')=$f")
done
build/bench/bench/key_rank --archives "$per" "${args[@]}"
