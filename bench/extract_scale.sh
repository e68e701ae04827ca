#!/usr/bin/env bash
# qeb extract -j 15 against -j 1 on an image of a few hundred archives:
# sizes from 2 KiB to 2 MiB spread evenly on a log scale (most archives
# small, most bytes in the large ones), methods 1 and 2, one in eight
# scrambled (the run gets its key with -k), random bytes between them.
# Rounds interleave -j 1 and -j 15 (the order turns each round); medians of
# wall time and of the paired ratios, on tmpfs (/dev/shm) and on disk.
# Beside it, what the machine gives now: 15 runs of -j 1 side by side
# against one (on a shared machine no thread count beats that).
#
#   bench/extract_scale.sh      (from anywhere)
#   QEB_BENCH_ROUNDS=N          rounds (default 7)
#   QEB_BENCH_ARCHIVES=N        archives in the image (default 300)
#   QEB_BENCH_JOBS=N            the many-jobs side (default 15)
#   QEB_BENCH_WHERE="shm disk"  where the output goes (default both)
#   QEB_BIN_DIR=DIR             use DIR/qeb, do not build
#   QEB_BENCH_BASE=DIR          also DIR/qeb (an earlier build), its runs
#                               interleaved with the others: before and after
#                               under the same load
#   QEB_BENCH_KEEP=DIR          build the image in DIR and keep it (for profiling)
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
root=$PWD
rounds=${QEB_BENCH_ROUNDS:-7}
count=${QEB_BENCH_ARCHIVES:-300}
jobs=${QEB_BENCH_JOBS:-15}
where=${QEB_BENCH_WHERE:-shm disk}
for v in "$rounds" "$count" "$jobs"; do
  [[ $v =~ ^[1-9][0-9]*$ ]] || { echo "rounds, archives and jobs must be positive numbers" >&2; exit 2; }
done
if [ -n "${QEB_BIN_DIR:-}" ] && [ -x "$QEB_BIN_DIR/qeb" ]; then
  bin=$(cd "$QEB_BIN_DIR" && pwd)
else
  cmake --preset release >/dev/null && cmake --build build/release -j4 --target qeb >/dev/null
  bin=$root/build/release
fi
if [ -n "${QEB_BENCH_KEEP:-}" ]; then
  mkdir -p "$QEB_BENCH_KEEP"
  work=$(cd "$QEB_BENCH_KEEP" && pwd)
else
  work=$(mktemp -d /dev/shm/qeb-extract-scale.XXXXXX)
fi
disk=$(mktemp -d "$root/build/qeb-extract-scale.XXXXXX")
cleanup() {
  rm -rf "$disk"
  [ -n "${QEB_BENCH_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
# A private copy: a rebuild during the run must not swap it.
cp "$bin/qeb" "$work/qeb.bench"
qeb=$work/qeb.bench
sides=("$qeb")
if [ -n "${QEB_BENCH_BASE:-}" ]; then
  cp "$QEB_BENCH_BASE/qeb" "$work/qeb.base"
  sides+=("$work/qeb.base")
fi

# ---- the image ----------------------------------------------------------
image=$work/image.img
if [ ! -s "$image" ]; then
  corpus=$work/corpus.bin
  # Text, headers and executables: what old discs hold.
  tar cf - /usr/include /usr/share/common-licenses /usr/bin 2>/dev/null |
    head -c $((96 << 20)) >"$corpus" || true
  corpus_len=$(stat -c %s "$corpus")
  mkdir -p "$work/arch"
  python3 - "$corpus" "$corpus_len" "$count" "$work/arch" <<'PY'
import math, sys
corpus, corpus_len, count, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
data = open(corpus, "rb").read()
with open(out + "/list", "w") as plan:
    for i in range(count):
        size = int(2048 * math.exp(math.log(1024) * ((i * 37) % count) / max(count - 1, 1)))
        at = (i * 7919 * 4099) % (corpus_len - size)
        open(f"{out}/{i}.bin", "wb").write(data[at:at + size])
        method = 2 if i % 3 == 1 else 1
        key = "-k 5A3C" if i % 8 == 5 else ""
        print(f"{i} {method} {key}".rstrip(), file=plan)
PY
  # Each line of the list is "I METHOD [-k KEY]"; I.bin is packed into I.pck.
  # shellcheck disable=SC2016,SC2086
  (cd "$work/arch" && xargs -P 4 -L 1 sh -c \
    '"$0" pack -q -f -l fast -m "$2" $3 $4 -o "$1.pck" "$1.bin" || echo "pack of $1 failed" >&2' \
    "$qeb" <list)
  : >"$image"
  for ((i = 0; i < count; i++)); do
    head -c $((512 + (i * 131) % 4096)) /dev/urandom >>"$image"
    cat "$work/arch/$i.pck" >>"$image"
  done
  cat "$work/arch"/*.bin | wc -c >"$image.unpacked"
  rm -rf "$work/arch" "$corpus"
fi
cat "$image" >/dev/null
echo "image: $count archives, $(($(stat -c %s "$image") >> 20)) MiB," \
  "$(($(cat "$image.unpacked") >> 20)) MiB unpacked; $(nproc) cores; load $(cut -d' ' -f1-3 /proc/loadavg)"

# ---- the rounds ---------------------------------------------------------
now_us() { echo "${EPOCHREALTIME/./}"; }
run_us() {  # QEB JOBS OUT: one extraction, its wall time in microseconds on stdout
  rm -rf "$3"
  local t0 t1
  t0=$(now_us)
  "$1" extract -q -k 5A3C -j "$2" -C "$3" "$image" || echo "extract -j $2 failed" >&2
  t1=$(now_us)
  echo $((t1 - t0))
}
ms() { awk -v us="$1" 'BEGIN { printf "%.1f", us / 1000 }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# What both sides pay before and after any archive: a run over an image
# that holds none.
printf 'x' >"$work/empty.img"
for ((k = 0; k < ${#sides[@]}; k++)); do
  starts=()
  for ((r = 0; r < 15; r++)); do
    rm -rf "$work/out-empty"
    t0=$(now_us)
    "${sides[k]}" extract -q -j "$jobs" -C "$work/out-empty" "$work/empty.img"
    t1=$(now_us)
    starts+=("$((t1 - t0))")
  done
  rm -rf "$work/out-empty"
  label=$( ((k == 0)) && echo "" || echo " (base)")
  echo "start-up and end$label (an image without archives, -j $jobs): $(ms "$(median "${starts[@]}")") ms"
done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / (b > 0 ? b : 1) }'; }
for place in $where; do
  case $place in
    shm) out=$work/out ;;
    disk) out=$disk/out ;;
    *) echo "QEB_BENCH_WHERE: shm or disk, not $place" >&2; exit 2 ;;
  esac
  one=() many=() ratios=() capacity=() bone=() bmany=() bratios=() gains=()
  for ((r = 0; r < rounds; r++)); do
    for ((s = 0; s < ${#sides[@]}; s++)); do
      k=$(((s + r) % ${#sides[@]}))  # which side goes first turns too
      if ((r % 2 == 0)); then
        a=$(run_us "${sides[k]}" 1 "$out")
        b=$(run_us "${sides[k]}" "$jobs" "$out")
      else
        b=$(run_us "${sides[k]}" "$jobs" "$out")
        a=$(run_us "${sides[k]}" 1 "$out")
      fi
      files=$(find "$out" -name '*.unp' | wc -l)
      [ "$files" = "$count" ] || echo "round $r: $files files of $count" >&2
      rm -rf "$out"
      if ((k == 0)); then
        one+=("$a") many+=("$b") ratios+=("$(ratio "$a" "$b")")
      else
        bone+=("$a") bmany+=("$b") bratios+=("$(ratio "$a" "$b")")
      fi
    done
    if ((${#sides[@]} > 1)); then
      gains+=("$(ratio "${bmany[r]}" "${many[r]}")")
    fi
    # 15 single-job runs side by side: the cores the machine has free now.
    t0=$(now_us)
    for ((p = 0; p < jobs; p++)); do
      "$qeb" extract -q -k 5A3C -j 1 -C "$out-p$p" "$image" &
    done
    wait
    t1=$(now_us)
    rm -rf "$out"-p*
    side=$((t1 - t0))
    capacity+=("$(awk -v a="${one[r]}" -v s="$side" -v j="$jobs" 'BEGIN { printf "%.2f", j * a / (s > 0 ? s : 1) }')")
  done
  echo "$place: -j 1 $(ms "$(median "${one[@]}")") ms, -j $jobs $(ms "$(median "${many[@]}")") ms;" \
    "median ratio $(median "${ratios[@]}")x (rounds: ${ratios[*]});" \
    "$jobs runs side by side give $(median "${capacity[@]}")x; load $(cut -d' ' -f1-3 /proc/loadavg)"
  if ((${#sides[@]} > 1)); then
    echo "$place (base): -j 1 $(ms "$(median "${bone[@]}")") ms, -j $jobs $(ms "$(median "${bmany[@]}")") ms;" \
      "median ratio $(median "${bratios[@]}")x (rounds: ${bratios[*]});" \
      "-j $jobs base time / this time: median $(median "${gains[@]}")x"
  fi
done
