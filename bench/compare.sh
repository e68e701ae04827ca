#!/usr/bin/env bash
# Whole-process unpacking of QEB archives against what users would pick
# instead (gzip -dc, libdeflate-gunzip, zstd -dc, lz4 -dc), into a file on
# tmpfs and on disk; plus a sparse disc image and a worst-case archive.
#
#   bench/compare.sh            (from anywhere)
#   QEB_BENCH_ROUNDS=N          rounds of the interleaved loop (default 11)
#   QEB_BIN_DIR=DIR             use DIR/QEB_dravlet and DIR/qeb, do not build
#   QEB_CORPUS_ONLY=1           build the corpus (bench/corpus-compare) and stop
set -euo pipefail
export LC_ALL=C  # EPOCHREALTIME with a '.', byte-wise sorting
cd "$(dirname "$0")/.."
root=$PWD
rounds=${QEB_BENCH_ROUNDS:-11}
[[ $rounds =~ ^[1-9][0-9]*$ ]] || { echo "QEB_BENCH_ROUNDS must be a positive number" >&2; exit 2; }
corpus=$root/bench/corpus-compare
mkdir -p "$corpus"
start_all=$EPOCHREALTIME

# ---- tools --------------------------------------------------------------
if [ -n "${QEB_BIN_DIR:-}" ] && [ -x "$QEB_BIN_DIR/QEB_dravlet" ] && [ -x "$QEB_BIN_DIR/qeb" ]; then
  bin=$(cd "$QEB_BIN_DIR" && pwd)
else
  [ -n "${QEB_BIN_DIR:-}" ] && echo "QEB_BIN_DIR=$QEB_BIN_DIR lacks QEB_dravlet or qeb; building the release preset"
  if ! cmake --workflow --preset release >"$corpus/build.log" 2>&1; then
    tail -n 30 "$corpus/build.log"
    echo "building the release preset failed (log: $corpus/build.log)" >&2
    exit 1
  fi
  bin=$root/build/release
fi
# Private copies: a rebuild of the tree during the run must not swap them.
mkdir -p "$corpus/bin"
cp "$bin/QEB_dravlet" "$bin/qeb" "$corpus/bin/"
unp=$corpus/bin/QEB_dravlet
pack=$corpus/bin/qeb

declare -A pkg_of=([gzip]=gzip [zstd]=zstd [lz4]=lz4 [libdeflate-gunzip]=libdeflate-tools
                   [/usr/bin/time]=time [python3]=python3)
have() { command -v "$1" >/dev/null 2>&1; }
wanted=()
for c in gzip zstd lz4 libdeflate-gunzip /usr/bin/time python3; do
  have "$c" || wanted+=("${pkg_of[$c]}")
done
if [ ${#wanted[@]} -gt 0 ] && [ "$(id -u)" = 0 ] && have apt-get; then
  echo "installing: ${wanted[*]}"
  { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${wanted[@]}"; } \
    >/dev/null 2>&1 || echo "warning: apt-get install ${wanted[*]} failed"
fi
missing=()
for c in gzip zstd lz4 libdeflate-gunzip /usr/bin/time python3; do
  have "$c" || missing+=("$c (Debian package ${pkg_of[$c]})")
done
if ! have python3; then
  echo "python3 is needed for the worst-case archive and the tables; install it (apt-get install python3)" >&2
  exit 1
fi
for m in "${missing[@]}"; do echo "MISSING: $m; its column is skipped"; done

# Each writes through a shell redirection, as a user would type it.
others=()
have gzip && others+=(gzip)
have libdeflate-gunzip && others+=(libdeflate)
have zstd && others+=(zstd)
have lz4 && others+=(lz4)
suffix_of() { case $1 in gzip|libdeflate) echo gz ;; zstd) echo zst ;; lz4) echo lz4 ;; esac; }
unpack_other() {  # TOOL IN OUT
  case $1 in
    gzip) gzip -dc "$2" >"$3" ;;
    libdeflate) libdeflate-gunzip -c "$2" >"$3" ;;
    zstd) zstd -dc "$2" >"$3" ;;
    lz4) lz4 -dc "$2" >"$3" ;;
  esac
}

# ---- corpus -------------------------------------------------------------
parts=(mixed text exe)
is_elf() { [ "$(head -c 4 "$1" | od -An -tx1 | tr -d ' \n')" = 7f454c46 ]; }
tar_of() { tar --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner -cf - -C / "$@" 2>/dev/null || true; }
cut_into() {  # BYTES OUT; reads standard input
  head -c "$1" >"$2"
}

if [ ! -s "$corpus/mixed.dat" ] || [ ! -s "$corpus/text.dat" ] || [ ! -s "$corpus/exe.dat" ]; then
  echo "building the corpus in $corpus"
  members=(usr/include/c++ usr/share/common-licenses)
  big=/usr/bin/gdb
  if [ ! -f "$big" ]; then  # else the largest executable below 16 MB
    big=$(find /usr/bin -maxdepth 1 -type f -size -16M -printf '%s %p\n' | sort -k1,1nr -k2 |
          while read -r _ p; do is_elf "$p" && { echo "$p"; break; }; done || true)
  fi
  [ -n "$big" ] && members+=("${big#/}")
  lib=$(readlink -f "$(g++ -print-file-name=libstdc++.so 2>/dev/null || echo /nonexistent)" || true)
  [ -f "$lib" ] || lib=$(find /usr/lib -name 'libstdc++.so.6*' -type f | sort | head -n 1 || true)
  [ -n "$lib" ] && members+=("${lib#/}")
  tar_of "${members[@]}" | cut_into 30000000 "$corpus/mixed.dat"
  tar_of usr/include | cut_into 20000000 "$corpus/text.dat"

  # Executables first (up to ~10 MB), then shared libraries; identical files once.
  declare -A seen=()
  exe_files=()
  total=0
  add_from() {  # LIMIT, then candidate paths on standard input
    local limit=$1 p sum size
    while read -r p; do
      [ "$total" -lt "$limit" ] || break
      is_elf "$p" || continue
      sum=$(cksum <"$p")
      [ -z "${seen[$sum]:-}" ] || continue
      seen[$sum]=1
      size=$(stat -c %s "$p")
      exe_files+=("$p")
      total=$((total + size))
    done
  }
  add_from 10000000 < <(find /usr/bin -maxdepth 1 -type f -size +2M -size -12M | sort)
  add_from 20000000 < <(find /usr/lib/*-linux-gnu* /usr/lib -maxdepth 1 -type f \
                          -name '*.so*' -size +1M -size -12M 2>/dev/null | sort)
  { cat "${exe_files[@]}" || true; } | cut_into 20000000 "$corpus/exe.dat"
  printf '%s\n' "${members[@]/#//}" >"$corpus/mixed.list"
  printf '%s\n' "${exe_files[@]}" >"$corpus/exe.list"
fi
echo "corpus: mixed = tar of $(tr '\n' ' ' <"$corpus/mixed.list")"
echo "        text  = tar of /usr/include (cut)"
echo "        exe   = $(wc -l <"$corpus/exe.list") executables and libraries: $(tr '\n' ' ' <"$corpus/exe.list")"
[ -z "${QEB_CORPUS_ONLY:-}" ] || exit 0

# ---- packing --------------------------------------------------------------
qeb_kinds=(m1-fast m1-best m2-fast m2-best)
packed=$corpus/packed
rm -rf "$packed"
mkdir -p "$packed"
echo "packing (qeb pack -m 1|2 -l fast|best, gzip -9, zstd -19, lz4 -9) ..."
pids=()
for p in "${parts[@]}"; do
  in=$corpus/$p.dat
  for k in "${qeb_kinds[@]}"; do
    m=${k:1:1} l=${k#*-}
    "$pack" pack -m "$m" -l "$l" -o "$packed/$p.$k.bin" -f -q "$in" & pids+=($!)
  done
  if have gzip || have libdeflate-gunzip; then
    if have gzip; then gzip -9 -c "$in" >"$packed/$p.gz" & pids+=($!)
    else libdeflate-gzip -9 -c "$in" >"$packed/$p.gz" & pids+=($!); fi
  fi
  have zstd && { zstd -19 -q -f -o "$packed/$p.zst" "$in" & pids+=($!); }
  have lz4 && { lz4 -9 -q -f "$in" "$packed/$p.lz4" & pids+=($!); }
done
for pid in "${pids[@]}"; do wait "$pid" || { echo "a packing job failed" >&2; exit 1; }; done

sizes=$corpus/sizes.tsv
: >"$sizes"
for p in "${parts[@]}"; do
  n=$(stat -c %s "$corpus/$p.dat")
  for k in "${qeb_kinds[@]}"; do printf '%s\tqeb %s\t%s\t%s\n' "$p" "$k" "$(stat -c %s "$packed/$p.$k.bin")" "$n"; done
  have gzip && printf '%s\tgzip -9\t%s\t%s\n' "$p" "$(stat -c %s "$packed/$p.gz")" "$n"
  have zstd && printf '%s\tzstd -19\t%s\t%s\n' "$p" "$(stat -c %s "$packed/$p.zst")" "$n"
  have lz4 && printf '%s\tlz4 -9\t%s\t%s\n' "$p" "$(stat -c %s "$packed/$p.lz4")" "$n"
done >>"$sizes"

# ---- timing ---------------------------------------------------------------
shm=/dev/shm
if [ ! -d "$shm" ] || [ "$(stat -f -c %T "$shm")" != tmpfs ]; then
  shm=/tmp/qeb-compare-tmpfs
  mkdir -p "$shm"
  mount -t tmpfs -o size=512m tmpfs "$shm" || { echo "no tmpfs (mount failed)" >&2; exit 1; }
  mounted_shm=1
fi
tmpfs_dir=$(mktemp -d "$shm/qeb-compare.XXXXXX")
disk_dir=$corpus/disk
rm -rf "$disk_dir"
mkdir -p "$disk_dir"
cleanup() {
  rm -rf "$tmpfs_dir" "$disk_dir"
  [ -z "${mounted_shm:-}" ] || umount "$shm" || true
}
trap cleanup EXIT
echo "tmpfs: $tmpfs_dir ($(stat -f -c %T "$tmpfs_dir")); disk: $disk_dir ($(df --output=source,fstype "$disk_dir" | tail -n 1 | tr -s ' '))"

results=$corpus/times.tsv
: >"$results"
now_us() { local t=$EPOCHREALTIME; echo "${t/./}"; }

run_qeb() {  # DIR ARCHIVE-NAME-IN-DIR -> sets rc, us
  local t0 t1
  rc=0
  t0=$EPOCHREALTIME
  "$unp" "$1/$2" >/dev/null || rc=$?
  t1=$EPOCHREALTIME
  us=$(( ${t1/./} - ${t0/./} ))
}
run_other() {  # TOOL IN OUT -> sets rc, us
  local t0 t1
  rc=0
  t0=$EPOCHREALTIME
  unpack_other "$1" "$2" "$3" || rc=$?
  t1=$EPOCHREALTIME
  us=$(( ${t1/./} - ${t0/./} ))
}

failures=$corpus/failures.tsv
: >"$failures"
for fs in tmpfs disk; do
  if [ "$fs" = tmpfs ]; then dir=$tmpfs_dir; else dir=$disk_dir; fi
  echo "timing on $fs, $rounds rounds ..."
  for p in "${parts[@]}"; do
    # One untimed run each checks the output (and warms the caches).
    for t in "${others[@]}"; do
      cp "$packed/$p.$(suffix_of "$t")" "$dir/in.$t"
      run_other "$t" "$dir/in.$t" "$dir/out.$t"
      if [ "$rc" != 0 ] || ! cmp -s "$dir/out.$t" "$corpus/$p.dat"; then
        echo "$t on $p: exit $rc or wrong output" >&2; exit 1
      fi
      rm -f "$dir/out.$t"
    done
    for k in "${qeb_kinds[@]}"; do
      cp "$packed/$p.$k.bin" "$dir/x.bin"
      run_qeb "$dir" x.bin
      if [ "$rc" != 0 ] || ! cmp -s "$dir/x.unp" "$corpus/$p.dat"; then
        [ "$rc" != 0 ] || rc=wrong-output
        echo "FAILED: QEB_dravlet on $p $k: exit $rc; not timed"
        printf '%s\t%s\t%s\t%s\n' "$fs" "$p" "$k" "$rc" >>"$failures"
        rm -f "$dir/x.unp"
        continue
      fi
      rm -f "$dir/x.unp"
      for ((r = 1; r <= rounds; r++)); do
        # Untimed: no run pays for the writeback of the one before.
        [ "$fs" = tmpfs ] || sync
        run_qeb "$dir" x.bin
        [ "$rc" = 0 ] || { echo "QEB_dravlet on $p $k: exit $rc in round $r" >&2; exit 1; }
        printf '%s\t%s\t%s\t%s\tqeb\t%s\n' "$fs" "$p" "$k" "$r" "$us" >>"$results"
        rm -f "$dir/x.unp"
        for t in "${others[@]}"; do
          [ "$fs" = tmpfs ] || sync
          run_other "$t" "$dir/in.$t" "$dir/out.$t"
          [ "$rc" = 0 ] || { echo "$t on $p: exit $rc in round $r" >&2; exit 1; }
          printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$fs" "$p" "$k" "$r" "$t" "$us" >>"$results"
          rm -f "$dir/out.$t"
        done
      done
    done
    rm -f "$dir/x.bin" "$dir"/in.*
  done
done

# ---- peak memory ----------------------------------------------------------
memory=$corpus/memory.tsv
: >"$memory"
if have /usr/bin/time; then
  echo "peak memory ..."
  for p in "${parts[@]}"; do
    for k in "${qeb_kinds[@]}"; do
      cp "$packed/$p.$k.bin" "$tmpfs_dir/x.bin"
      /usr/bin/time -f %M -o "$tmpfs_dir/rss" "$unp" "$tmpfs_dir/x.bin" >/dev/null || true
      printf '%s\tqeb %s\t%s\n' "$p" "$k" "$(tail -n 1 "$tmpfs_dir/rss")" >>"$memory"
      rm -f "$tmpfs_dir/x.unp" "$tmpfs_dir/x.bin"
    done
    for t in "${others[@]}"; do
      cp "$packed/$p.$(suffix_of "$t")" "$tmpfs_dir/in"
      case $t in
        gzip) cmd=(gzip -dc) ;; libdeflate) cmd=(libdeflate-gunzip -c) ;;
        zstd) cmd=(zstd -dc) ;; lz4) cmd=(lz4 -dc) ;;
      esac
      # time's own standard output is the file, so no shell is measured
      /usr/bin/time -f %M -o "$tmpfs_dir/rss" "${cmd[@]}" "$tmpfs_dir/in" >"$tmpfs_dir/out"
      printf '%s\t%s\t%s\n' "$p" "$t" "$(tail -n 1 "$tmpfs_dir/rss")" >>"$memory"
      rm -f "$tmpfs_dir/out" "$tmpfs_dir/in"
    done
  done
fi
peak_kb() {  # COMMAND... -> prints KB or '-'
  if have /usr/bin/time; then
    /usr/bin/time -f %M -o "$tmpfs_dir/rss" "$@" >/dev/null 2>&1 || true
    tail -n 1 "$tmpfs_dir/rss"
  else
    echo -
  fi
}

# ---- sparse 4 GiB image, archive at 3 GiB -----------------------------------
extra=$corpus/extra.tsv
: >"$extra"
echo "sparse image ..."
head -c 1000000 "$corpus/text.dat" >"$disk_dir/head.dat"
"$pack" pack -m 1 -l best -o "$disk_dir/head.bin" -f -q "$disk_dir/head.dat"
img=$disk_dir/sparse.img
truncate -s 4G "$img"
dd if="$disk_dir/head.bin" of="$img" bs=64K oflag=seek_bytes seek=$((3 << 30)) conv=notrunc status=none
sparse_runs=5
codes=()
for ((r = 1; r <= sparse_runs; r++)); do
  rc=0
  t0=$EPOCHREALTIME
  "$unp" "$img" -i C0000000 >/dev/null || rc=$?
  t1=$EPOCHREALTIME
  codes+=("$rc")
  if [ "$r" = 1 ] && [ "$rc" = 0 ] && ! cmp -s "$disk_dir/sparse.unp" "$disk_dir/head.dat"; then
    echo "sparse image: output differs from the packed input" >&2; exit 1
  fi
  printf 'sparse\t%s\t%s\n' "$(( ${t1/./} - ${t0/./} ))" "$rc" >>"$extra"
  rm -f "$disk_dir/sparse.unp"
done
sparse_kb=$(peak_kb "$unp" "$img" -i C0000000)
rm -f "$disk_dir/sparse.unp"
printf 'sparse-info\t%s\t%s\n' "$(stat -c %s "$disk_dir/head.bin")" "$sparse_kb" >>"$extra"

# ---- worst case: ~30 MB of empty method-1 chunks with full tables ------------
echo "worst-case archive ..."
worst=$tmpfs_dir/worst.bin
python3 - "$worst" <<'PY'
import sys

CRC_TABLE = []
for i in range(256):
    v = i
    for _ in range(8):
        v = (v >> 1) ^ 0xA001 if v & 1 else v >> 1
    CRC_TABLE.append(v)

def crc16(data, crc=0):
    for b in data:
        crc = (crc >> 8) ^ CRC_TABLE[(crc ^ b) & 0xFF]
    return crc

def crc16_repeated(block, times, crc=0):
    # A block maps the CRC state affinely; 16 basis images skip the bytes.
    f0 = crc16(block)
    basis = [crc16(block, 1 << i) ^ f0 for i in range(16)]
    for _ in range(times):
        nxt = f0
        for i in range(16):
            if crc >> i & 1:
                nxt ^= basis[i]
        crc = nxt
    return crc

class Bits:
    """16-bit little-endian words, least significant bit first; raw bytes
    follow the word that holds the last bit written before them."""
    def __init__(self):
        self.words, self.raw, self.n = [], {}, 0
    def put(self, value, count):          # a number, its bit 0 first
        for i in range(count):
            self.bit((value >> i) & 1)
    def code(self, value, count):         # a canonical code, its top bit first
        for i in reversed(range(count)):
            self.bit((value >> i) & 1)
    def bit(self, b):
        if self.n % 16 == 0:
            self.words.append(0)
        self.words[-1] |= b << (self.n % 16)
        self.n += 1
    def raw_byte(self, b):
        self.raw.setdefault(len(self.words) - 1, bytearray()).append(b)
    def bytes(self):
        out = bytearray()
        for i, w in enumerate(self.words):
            out += w.to_bytes(2, "little")
            out += self.raw.get(i, b"")
        return bytes(out)

def chunk(bits, run_slot):
    for _ in range(3):                    # runs, distances, lengths
        bits.put(16, 5)
        for _ in range(16):
            bits.put(4, 4)                # 16 codes of 4 bits: complete
    bits.put(1, 16)                       # one command: a literal run
    bits.code(run_slot, 4)                # canonical code of slot s is s

packed_goal = 30_000_000
chunk_bits = 227
n_empty = (packed_goal * 8 - 2 - chunk_bits - 16) // chunk_bits
# From bit 0 on the stream is 2 flag bits then the same 227-bit chunk, whose
# last 2 bits are 0; so 16 chunks make a 454-byte block that repeats.
block = Bits()
block.put(0, 2)
for _ in range(16):
    chunk(block, 0)
block_bytes = block.bytes()[:454]
blocks, rest = divmod(n_empty, 16)
tail = Bits()
tail.put(0, 2)                            # flags, or the end of the blocks' last chunk
for _ in range(rest):
    chunk(tail, 0)
literal = 0x41
chunk(tail, 1)                            # a run of 1 byte ends the stream
tail.raw_byte(literal)
tail_bytes = tail.bytes()
body = block_bytes * blocks + tail_bytes
packed_data_crc = crc16(tail_bytes, crc16_repeated(block_bytes, blocks))
head = b"QEB" + bytes([1]) + (1).to_bytes(4, "big") + len(body).to_bytes(4, "big")
head += crc16(bytes([literal])).to_bytes(2, "big") + packed_data_crc.to_bytes(2, "big") + b"\0\0"
with open(sys.argv[1], "wb") as f:
    f.write(head + body)
print(f"worst-case archive: {len(head) + len(body)} bytes, {n_empty + 1} chunks")
PY
worst_runs=5
for ((r = 1; r <= worst_runs; r++)); do
  rc=0
  t0=$EPOCHREALTIME
  "$unp" "$worst" >/dev/null || rc=$?
  t1=$EPOCHREALTIME
  if [ "$r" = 1 ] && [ "$rc" = 0 ] && [ "$(od -An -tx1 "$tmpfs_dir/worst.unp" | tr -d ' \n')" != 41 ]; then
    echo "worst case: output is not the single byte 0x41" >&2; exit 1
  fi
  printf 'worst\t%s\t%s\n' "$(( ${t1/./} - ${t0/./} ))" "$rc" >>"$extra"
  rm -f "$tmpfs_dir/worst.unp"
done
worst_kb=$(peak_kb "$unp" "$worst")
rm -f "$tmpfs_dir/worst.unp"
printf 'worst-info\t%s\t%s\n' "$(stat -c %s "$worst")" "$worst_kb" >>"$extra"

# ---- tables -----------------------------------------------------------------
elapsed=$(( ($(now_us) - ${start_all/./}) / 1000000 ))
python3 - "$sizes" "$results" "$memory" "$extra" "$failures" "$rounds" "$elapsed" "${others[*]}" <<'PY'
import sys, statistics, math
sizes_f, times_f, mem_f, extra_f, fail_f, rounds, elapsed, others = sys.argv[1:9]
failed = {}
for line in open(fail_f):
    fs, p, k, rc = line.split()
    failed[(fs, p, k)] = rc
others = others.split()
parts = ["mixed", "text", "exe"]
kinds = ["m1-fast", "m1-best", "m2-fast", "m2-best"]
cols = ["gzip", "libdeflate", "zstd", "lz4"]
heads = {"gzip": "gzip -dc", "libdeflate": "libdeflate", "zstd": "zstd -dc", "lz4": "lz4 -dc"}

print("\n== Packed size ==")
print(f"{'part':6} {'packer':12} {'bytes':>10} {'% of input':>10}")
size = {}
for line in open(sizes_f):
    p, packer, n, total = line.rstrip("\n").split("\t")
    size[(p, packer)] = (int(n), int(total))
    print(f"{p:6} {packer:12} {int(n):10d} {100 * int(n) / int(total):9.2f}%")

runs = {}
for line in open(times_f):
    fs, p, k, r, tool, us = line.split()
    runs.setdefault((fs, p, k), {}).setdefault(int(r), {})[tool] = int(us)

ratio = {}
qms = {}
for (fs, p, k), by_round in runs.items():
    qms[(fs, p, k)] = statistics.median(v["qeb"] for v in by_round.values()) / 1000
    for t in cols:
        if t in others:
            ratio[(fs, p, k, t)] = statistics.median(v["qeb"] / v[t] for v in by_round.values())

for fs in ["tmpfs", "disk"]:
    print(f"\n== Unpacking into a file on {fs}: median of {rounds} per-round ratios "
          "qeb/other wall time (<1: QEB_dravlet faster) ==")
    print(f"{'archive':16} " + " ".join(f"{heads[t]:>10}" for t in cols) + f" {'qeb ms':>8}")
    for p in parts:
        for k in kinds:
            if (fs, p, k) in failed:
                print(f"{p + ' ' + k:16} FAILED: exit {failed[(fs, p, k)]}, not timed")
                continue
            cells = [f"{ratio[(fs, p, k, t)]:10.2f}" if t in others else f"{'-':>10}" for t in cols]
            print(f"{p + ' ' + k:16} " + " ".join(cells) + f" {qms[(fs, p, k)]:8.1f}")
    others_ms = {}
    for p in parts:
        for t in others:
            others_ms[(p, t)] = statistics.median(
                v[t] for k in kinds if (fs, p, k) in runs for v in runs[(fs, p, k)].values()) / 1000
    print(f"{'(others, ms)':16} " + " ".join(
        f"{'/'.join(f'{others_ms[(p, t)]:.0f}' for p in parts):>10}" if t in others else f"{'-':>10}"
        for t in cols) + "   (mixed/text/exe)")

mem = {}
for line in open(mem_f):
    p, tool, kb = line.rstrip("\n").split("\t")
    mem[(p, tool)] = int(kb)
if mem:
    print("\n== Peak resident memory, KB (/usr/bin/time -f %M), one run each ==")
    mcols = [f"qeb {k}" for k in kinds] + [t for t in cols]
    print(f"{'part':6} " + " ".join(f"{c:>11}" for c in mcols))
    for p in parts:
        print(f"{p:6} " + " ".join(f"{mem[(p, c)]:11d}" if (p, c) in mem else f"{'-':>11}" for c in mcols))

extra = {}
for line in open(extra_f):
    f = line.rstrip("\n").split("\t")
    extra.setdefault(f[0], []).append(f[1:])
def scenario(name):
    ms = statistics.median(int(us) for us, _ in extra[name]) / 1000
    codes = sorted({int(rc) for _, rc in extra[name]})
    n, kb = extra[name + "-info"][0]
    return ms, codes, int(n), kb
s_ms, s_codes, s_n, s_kb = scenario("sparse")
w_ms, w_codes, w_n, w_kb = scenario("worst")
def code_note(codes):
    return "" if codes == [0] else "  exit code " + ",".join(str(c if c < 128 else c - 256) for c in codes)
print("\n== Extra scenarios (median of 5 runs) ==")
print(f"sparse 4 GiB image, {s_n}-byte archive at 3 GiB, -i C0000000: "
      f"{s_ms:.1f} ms, peak {s_kb} KB{code_note(s_codes)}")
print(f"worst case, {w_n}-byte method-1 archive of empty chunks with full tables: "
      f"{w_ms:.1f} ms, peak {w_kb} KB{code_note(w_codes)}")

def geo(xs):
    xs = [x for x in xs if x is not None]
    return math.exp(sum(math.log(x) for x in xs) / len(xs)) if xs else None
print("\n== Summary ==")
print("time ratios: geometric mean over the 3 parts of qeb/other (<1: QEB_dravlet faster)")
short = {"gzip": "gzip", "libdeflate": "libdefl", "zstd": "zstd", "lz4": "lz4"}
print(f"{'':17}" + f"{'unpacking on tmpfs':^36}" + f"{'unpacking on disk':^36}")
print(f"{'archive':8} {'size %':>7} " + "".join(f"{short[t]:>9}" for t in cols) * 2)
for k in kinds:
    n = sum(size[(p, 'qeb ' + k)][0] for p in parts)
    total = sum(size[(p, 'qeb ' + k)][1] for p in parts)
    cells = []
    for fs in ["tmpfs", "disk"]:
        for t in cols:
            g = geo([ratio.get((fs, p, k, t)) for p in parts])
            star = "*" if any((fs, p, k) in failed for p in parts) else " "
            cells.append(f"{g:8.2f}{star}" if t in others and g else f"{'-':>8} ")
    print(f"{k:8} {100 * n / total:6.2f}% " + "".join(cells))
for name, packer in [("gzip -9", "gzip"), ("zstd -19", "zstd"), ("lz4 -9", "lz4")]:
    if (parts[0], name) in size:
        n = sum(size[(p, name)][0] for p in parts)
        total = sum(size[(p, name)][1] for p in parts)
        print(f"{name:8} {100 * n / total:6.2f}%")
if mem:
    qkb = max(mem[(p, f'qeb {k}')] for p in parts for k in kinds)
    okb = ", ".join(f"{t} {max(mem[(p, t)] for p in parts)}" for t in cols if t in others)
    print(f"peak memory, largest over parts: qeb {qkb} KB; {okb} KB")
print(f"sparse image at 3 GiB: {s_ms:.1f} ms, {s_kb} KB{code_note(s_codes)}")
print(f"worst-case archive:    {w_ms:.1f} ms, {w_kb} KB{code_note(w_codes)}")
if failed:
    print("* over the parts that unpacked; FAILED: " + ", ".join(
        f"{fs} {p} {k} (exit {rc})" for (fs, p, k), rc in sorted(failed.items())))
print(f"total run time {elapsed} s")
PY
if [ -s "$failures" ]; then
  echo "QEB_dravlet failed on some archives (see above)" >&2
  exit 3
fi
