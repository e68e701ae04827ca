#!/usr/bin/env bash
# Packing at -l max against -l best and gzip -9 on the mixed, text and exe
# parts of the comparison corpus (bench/compare.sh makes it): sizes, and the
# wall and CPU time of each, the tools interleaved in every round, medians
# over the rounds. Then -l best on the threads (the default -j, the cores)
# against -j 1 and gzip -9: time, peak memory and the bytes against -j 1.
# Then qeb replace of a 1 MiB file into a 1 GiB sparse image at -l best,
# which must stay under a second. The load average is printed before and
# after: the machine may be shared.
#
#   bench/pack_max.sh           (from anywhere)
#   QEB_BENCH_ROUNDS=N          rounds (default 3)
#   QEB_BENCH_NO_MAX=1          leave out -l max (and qeb replace)
#   QEB_BIN_DIR=DIR             use DIR/qeb, do not build
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
root=$PWD
rounds=${QEB_BENCH_ROUNDS:-3}
[[ $rounds =~ ^[1-9][0-9]*$ ]] || { echo "QEB_BENCH_ROUNDS must be a positive number" >&2; exit 2; }
corpus=$root/bench/corpus-compare
if [ ! -s "$corpus/mixed.dat" ] || [ ! -s "$corpus/text.dat" ] || [ ! -s "$corpus/exe.dat" ]; then
  QEB_CORPUS_ONLY=1 QEB_BIN_DIR=${QEB_BIN_DIR:-} bench/compare.sh
fi
if [ -n "${QEB_BIN_DIR:-}" ] && [ -x "$QEB_BIN_DIR/qeb" ]; then
  bin=$(cd "$QEB_BIN_DIR" && pwd)
else
  cmake --workflow --preset release >/dev/null
  bin=$root/build/release
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/qeb-pack-max.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$bin/qeb" "$work/qeb"
qeb=$work/qeb
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed (Debian package time)" >&2; exit 1; }

# One line per run: part, tool, round, bytes, wall s, user+system s, peak KiB.
runs=$work/runs.tsv
: >"$runs"
tools=("gzip -9" "m1 best" "m1 best -j1" "m2 best" "m2 best -j1" "m1 fast" "m1 fast -j1")
[ -n "${QEB_BENCH_NO_MAX:-}" ] || tools+=("m1 max" "m2 max")
timed() {  # TOOL IN OUT: packs IN into OUT, the times in $work/time
  case $1 in
    "gzip -9") /usr/bin/time -f "%e %U %S %M" -o "$work/time" sh -c 'gzip -9 -c "$0" >"$1"' "$2" "$3" ;;
    *) local rest=${1#* } jobs=()
       [[ $rest == *" -j1" ]] && jobs=(-j 1)
       /usr/bin/time -f "%e %U %S %M" -o "$work/time" \
         "$qeb" pack -q -f -m "${1:1:1}" -l "${rest%% *}" "${jobs[@]}" -o "$3" "$2" ;;
  esac
}
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
for ((r = 0; r < rounds; r++)); do
  for p in mixed text exe; do
    # The order turns each round, so no tool always runs first.
    for ((i = 0; i < ${#tools[@]}; i++)); do
      t=${tools[$(((i + r) % ${#tools[@]}))]}
      out=$work/out
      timed "$t" "$corpus/$p.dat" "$out"
      read -r wall user sys peak <"$work/time"
      printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$p" "$t" "$r" "$(stat -c %s "$out")" "$wall" \
        "$(awk "BEGIN { print $user + $sys }")" "$peak" >>"$runs"
    done
  done
  echo "round $((r + 1)) of $rounds done" >&2
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)" >&2

python3 - "$runs" <<'PY'
import collections, statistics, sys
runs = collections.defaultdict(list)
peaks = collections.defaultdict(list)
for line in open(sys.argv[1]):
    p, t, r, size, wall, cpu, peak = line.rstrip("\n").split("\t")
    runs[(p, t)].append((int(size), float(wall), float(cpu)))
    peaks[(p, t)].append(int(peak))
med = lambda v: statistics.median(v)
print("\n== -l best on the threads (default -j) against -j 1 and gzip -9 (median of the rounds) ==")
print("| part | method | wall / gzip -9 | -j 1 wall / gzip -9 | CPU / -j 1 CPU | bytes | against -j 1 | peak MiB (-j 1) |")
print("|---|---|---|---|---|---|---|---|")
for p in ("mixed", "text", "exe"):
    g = runs[(p, "gzip -9")]
    gw = med([w for _, w, _ in g])
    for m in ("m1", "m2"):
        b, s = runs[(p, m + " best")], runs[(p, m + " best -j1")]
        bs, ss = b[0][0], s[0][0]
        print(f"| {p} | {m[1]} | {med([w for _, w, _ in b]) / gw:.2f}x | "
              f"{med([w for _, w, _ in s]) / gw:.2f}x | "
              f"{med([c for _, _, c in b]) / med([c for _, _, c in s]):.2f}x | {bs} | "
              f"{bs - ss:+d} ({100 * (bs / ss - 1):+.4f}%) | "
              f"{med(peaks[(p, m + ' best')]) / 1024:.0f} ({med(peaks[(p, m + ' best -j1')]) / 1024:.0f}) |")
    print(f"| {p} | gzip -9 | {gw:.2f} s | | | {g[0][0]} | | {med(peaks[(p, 'gzip -9')]) / 1024:.0f} |")
print("\n== -l fast, method 1, on the threads against -j 1 ==")
print("| part | wall / -j 1 wall | bytes | against -j 1 |")
print("|---|---|---|---|")
for p in ("mixed", "text", "exe"):
    b, s = runs[(p, "m1 fast")], runs[(p, "m1 fast -j1")]
    print(f"| {p} | {med([w for _, w, _ in b]) / med([w for _, w, _ in s]):.2f}x | {b[0][0]} | "
          f"{b[0][0] - s[0][0]:+d} ({100 * (b[0][0] / s[0][0] - 1):+.4f}%) |")
if not runs.get(("mixed", "m1 max")):
    sys.exit(0)
print("\n== -l max against -l best and gzip -9 (median of the rounds) ==")
print("| part | method | best bytes | max bytes | max smaller by | max wall / gzip -9 | max CPU / gzip -9 | best wall / gzip -9 |")
print("|---|---|---|---|---|---|---|---|")
for p in ("mixed", "text", "exe"):
    g = runs[(p, "gzip -9")]
    gw, gc = med([w for _, w, _ in g]), med([c for _, _, c in g])
    for m in ("m1", "m2"):
        b, x = runs[(p, m + " best")], runs[(p, m + " max")]
        bs, xs = b[0][0], x[0][0]
        print(f"| {p} | {m[1]} | {bs} | {xs} | {100 * (1 - xs / bs):.3f}% | "
              f"{med([w for _, w, _ in x]) / gw:.1f}x | {med([c for _, _, c in x]) / gc:.1f}x | "
              f"{med([w for _, w, _ in b]) / gw:.1f}x |")
    print(f"| {p} | gzip -9 | {g[0][0]} bytes, {gw:.2f} s | | | | | |")
PY

[ -z "${QEB_BENCH_NO_MAX:-}" ] || exit 0

# ---- qeb replace into a 1 GiB sparse image -----------------------------------
image=$work/disc.img
head -c 1048576 "$corpus/text.dat" >"$work/file"
"$qeb" pack -q -f -l fast -o "$work/file.pck" "$work/file"
truncate -s 1G "$image"
offset=$((512 << 20))
dd if="$work/file.pck" of="$image" bs=1M seek=$((offset >> 20)) conv=notrunc status=none
sed 's/include/INCLUDE/' "$work/file" >"$work/changed"
times=()
for ((r = 0; r < 5; r++)); do
  t0=$EPOCHREALTIME
  "$qeb" replace -q "$image" -i "$(printf %X $offset)" -l best --undo "$work/u.undo" "$work/changed"
  t1=$EPOCHREALTIME
  times+=($(( ${t1/./} - ${t0/./} )))
  "$qeb" replace -q --restore "$work/u.undo"
  rm -f "$work/u.undo"
done
printf '%s\n' "${times[@]}" | python3 -c '
import statistics, sys
ms = statistics.median(int(l) for l in sys.stdin) / 1000
verdict = "under" if ms < 1000 else "OVER"
print(f"\n== qeb replace -l best, 1 MiB file into a 1 GiB sparse image: median {ms:.0f} ms "
      f"of 5 ({verdict} 1 s) ==")'
