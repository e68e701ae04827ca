#!/usr/bin/env bash
# The qeb tool's targets, on this machine:
#   extract: a sparse 1.5 GiB image with 150 archives in under 2 s, under 64 MiB;
#            -j 15 at least 10x faster than -j 1 on an image of 300 archives;
#   scan: at least 1 GB/s on an ordinary image, under 16 MiB for any size, and
#         a crafted 16 MiB image of back-to-back headers in under 2 s;
#   findkey: under 0.1 s for a 64 KiB scrambled archive.
# Usage: bench/tools.sh [WORKDIR]  (default: a temporary folder, removed after)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${QEB_BUILD:-$root/build/release}
if [[ $# -ge 1 ]]; then
    work=$1
    mkdir -p "$work"
else
    work=$(mktemp -d "${TMPDIR:-/tmp}/qeb-tools.XXXXXX")
    trap 'rm -rf "$work"' EXIT
fi

if [[ -z ${QEB_BUILD:-} ]]; then
    (cd "$root" && cmake --preset release >/dev/null && cmake --build --preset release --target qeb >/dev/null)
fi
qeb=$build/qeb

# measure CMD...: sets wall (s) and kib (peak resident KiB); the exit code in rc.
measure() {
    rc=0
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" >"$work/out" 2>"$work/err" || rc=$?
    read -r wall kib < <(tail -n 1 "$work/time")
}

mib() { echo $(( $1 / 1024 )); }
verdict() { if awk "BEGIN { exit !($1) }"; then echo "ok"; else echo "MISSED"; fi; }

echo "qeb tools benchmark ($(nproc) cores, $(uname -m))"

# --- 150 archives of different sizes from this machine's files -----------
mkdir -p "$work/arch"
corpus=$work/corpus.bin
tar cf - /usr/include /usr/share/common-licenses 2>/dev/null | head -c $((48 << 20)) > "$corpus" || true
corpus_len=$(stat -c %s "$corpus")
for i in $(seq 0 149); do
    len=$(( (32 + (i * 37) % 480) << 10 ))            # 32 KiB .. 512 KiB
    at=$(( (i * 7919 * 1024) % (corpus_len - len) ))
    dd if="$corpus" of="$work/arch/$i.bin" bs=4096 iflag=skip_bytes,count_bytes \
        skip=$at count=$len status=none
done
ls "$work/arch"/*.bin | xargs -P "$(nproc)" -I{} "$qeb" pack -q -l fast -f -o {}.pck {}

# --- the sparse 1.5 GiB image -----------------------------------------------
image=$work/sparse.img
rm -f "$image"
truncate -s 1536M "$image"
for i in $(seq 0 149); do
    at=$(( i * (10 << 20) + (i * 4099) % 65536 ))
    dd if="$work/arch/$i.bin.pck" of="$image" bs=1M oflag=seek_bytes conv=notrunc \
        seek=$at status=none
done
cat "$image" >/dev/null

rm -rf "$work/x"
measure "$qeb" extract -q -C "$work/x" "$image"
files=$(find "$work/x" -name '*.unp' | wc -l)
echo
echo "extract, sparse 1.5 GiB image, 150 archives: ${wall} s, $(mib "$kib") MiB peak," \
     "$files files, exit $rc   [target < 2 s: $(verdict "$wall < 2")," \
     "< 64 MiB: $(verdict "$kib < 65536")]"

# The same image with its holes written out as zeros: every byte is read.
dense=$work/dense.img
cp --sparse=never "$image" "$dense"
cat "$dense" >/dev/null
rm -rf "$work/x"
measure "$qeb" extract -q -C "$work/x" "$dense"
echo "extract, the same image without holes: ${wall} s, $(mib "$kib") MiB peak," \
     "$(find "$work/x" -name '*.unp' | wc -l) files, exit $rc"
rm -f "$dense"

# --- extract -j 15 against -j 1: 300 archives back to back ----------------
# Both sides interleaved, the median of the paired ratios. Beside it, what the
# machine gives at the moment: 15 runs of -j 1 side by side against one (on a
# shared machine no thread count can beat that).
many=$work/many.img
: > "$many"
for round in 0 1; do
    for i in $(seq 0 149); do
        head -c $(( 512 + (i * 131 + round * 61) % 1024 )) /dev/urandom >> "$many"
        cat "$work/arch/$i.bin.pck" >> "$many"
    done
done
cat "$many" >/dev/null
now_ms() { date +%s%3N; }
timed_ms() {
    local start
    start=$(now_ms)
    "$@"
    echo $(( $(now_ms) - start ))
}
ratios=() capacities=() serial=() parallel=()
for round in $(seq 1 7); do
    rm -rf "$work/x1" "$work/x15"
    one=$(timed_ms "$qeb" extract -q -j 1 -C "$work/x1" "$many")
    fifteen=$(timed_ms "$qeb" extract -q -j 15 -C "$work/x15" "$many")
    rm -rf "$work"/p*
    side=$(timed_ms bash -c 'for i in $(seq 1 15); do "$0" extract -q -j 1 -C "$1/p$i" "$2" & done; wait' \
        "$qeb" "$work" "$many")
    rm -rf "$work"/p*
    serial+=("$one") parallel+=("$fifteen")
    ratios+=("$(awk -v a="$one" -v b="$fifteen" 'BEGIN { printf "%.2f", a / (b > 0 ? b : 1) }')")
    capacities+=("$(awk -v a="$one" -v b="$side" 'BEGIN { printf "%.2f", 15 * a / (b > 0 ? b : 1) }')")
done
median() { printf "%s\n" "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio=$(median "${ratios[@]}")
files=$(find "$work/x15" -name '*.unp' | wc -l)
echo "extract -j 15 against -j 1, 300 archives ($(( $(stat -c %s "$many") >> 20 )) MiB): median" \
     "$(median "${serial[@]}") ms against $(median "${parallel[@]}") ms = ${ratio}x, $files files;" \
     "the machine gives $(median "${capacities[@]}")x now   [target >= 10x: $(verdict "$ratio >= 10")]"
rm -rf "$work/x1" "$work/x15" "$many"

# --- an ordinary image: real files, 1 GiB, a few archives inside -----------
plain=$work/plain.img
: > "$plain"
while [[ $(stat -c %s "$plain") -lt $((1 << 30)) ]]; do
    tar cf - /usr/lib /usr/share /usr/bin 2>/dev/null | head -c $((1 << 30)) >> "$plain" || true
done
truncate -s 1G "$plain"
for i in $(seq 0 9); do
    dd if="$work/arch/$i.bin.pck" of="$plain" bs=1M oflag=seek_bytes conv=notrunc \
        seek=$(( i * (100 << 20) + 12345 )) status=none
done
cat "$plain" >/dev/null
measure "$qeb" scan -q "$plain"
hits=$(wc -l < "$work/out")
rate=$(awk -v w="$wall" 'BEGIN { printf "%.2f", 1073741824 / (w > 0 ? w : 0.01) / 1e9 }')
echo "scan, ordinary 1 GiB image: ${wall} s = ${rate} GB/s, $(mib "$kib") MiB peak, $hits hits" \
     "(10 planted)   [target >= 1 GB/s: $(verdict "$rate >= 1"), < 16 MiB: $(verdict "$kib < 16384")]"

# Memory does not follow the image: a sparse 16 GiB image.
big=$work/big.img
rm -f "$big"
truncate -s 16G "$big"
dd if="$work/arch/0.bin.pck" of="$big" bs=1M oflag=seek_bytes conv=notrunc \
    seek=$(( (15 << 30) + 777 )) status=none
measure "$qeb" scan -q "$big"
echo "scan, sparse 16 GiB image: ${wall} s, $(mib "$kib") MiB peak, $(wc -l < "$work/out") hit" \
     "  [< 16 MiB: $(verdict "$kib < 16384")]"
rm -f "$big"

# --- the crafted image: back-to-back headers, each claiming the rest ------
crafted=$work/crafted.img
python3 - "$crafted" <<'EOF'
import struct, sys
size = 16 << 20
out = bytearray(size)
count = size // 18 - 1
for i in range(count):
    at = 18 * i
    packed = size - at - 18
    out[at:at + 18] = b"QEB\x01" + struct.pack(">IIHHBB", packed, packed, 0, i & 0xFFFF, 0, 0)
open(sys.argv[1], "wb").write(out)
EOF
measure "$qeb" scan -q "$crafted"
echo "scan, crafted 16 MiB image of $(( (16 << 20) / 18 - 1 )) back-to-back headers: ${wall} s," \
     "$(mib "$kib") MiB peak, $(wc -l < "$work/out") chance CRC matches   [target < 2 s: $(verdict "$wall < 2")]"
measure "$qeb" scan -q --verify "$crafted"
echo "scan --verify, the same image: ${wall} s, $(mib "$kib") MiB peak," \
     "$(grep -c '  ok  ' "$work/out" || true) of $(wc -l < "$work/out") unpack with a matching CRC"

# --- findkey on a 64 KiB scrambled archive ----------------------------------
head -c 65536 /dev/urandom > "$work/random.bin"
key=$(printf "%04X" $(( (RANDOM << 1 | 1) & 0xFFFF )))
"$qeb" pack -q -f -k "$key" -o "$work/keyed.pck" "$work/random.bin"
size=$(stat -c %s "$work/keyed.pck")
measure "$qeb" findkey "$work/keyed.pck"
keys_found() { echo "$(wc -l < "$work/out") keys found, the packing key $(grep -qx "$key" "$work/out" && echo among them || echo MISSING)"; }
echo "findkey, $size-byte archive, key $key: ${wall} s, $(keys_found)  [target < 0.1 s:" \
     "$(verdict "$wall < 0.1")]"
head -c 400000 "$corpus" > "$work/text.bin"
"$qeb" pack -q -f -k "$key" -o "$work/keyed-text.pck" "$work/text.bin"
measure "$qeb" findkey "$work/keyed-text.pck"
echo "findkey, $(stat -c %s "$work/keyed-text.pck")-byte archive of 400000 bytes of text," \
     "key $key: ${wall} s, $(keys_found)"
