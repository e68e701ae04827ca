#!/usr/bin/env bash
# Uses an installed qeb as a consumer would: installs the release build into a
# temporary prefix, builds README's C example through find_package (shared and
# static, from a C project and a C++ one) and through pkg-config (shared,
# static libqeb, all static) and runs it on the shipped samples, then runs the
# Python tests against the installed module.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
python=${QEB_PYTHON:-/usr/bin/python3}

cd "$root"
cmake --workflow --preset release >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
cmake --install build/release --prefix "$prefix" >"$work/install.log"

echo "== installed under the prefix:"
(cd "$prefix" && find . -type f -o -type l | sort)
for f in bin/QEB_dravlet bin/qeb include/qeb/qeb.h include/qeb/version.h \
         share/man/man1/QEB_dravlet.1.gz share/man/man1/qeb.1.gz \
         share/bash-completion/completions/qeb; do
  [ -e "$prefix/$f" ] || { echo "missing: $f"; exit 1; }
done
pc=$(find "$prefix" -name qeb.pc)
config=$(find "$prefix" -name qebConfig.cmake)
[ -n "$pc" ] && [ -n "$config" ] && [ -n "$(find "$prefix" -name qebConfigVersion.cmake)" ]

# The first C block of the section "Use as a library".
awk '/^## Use as a library/ { in_section = 1; next }
     in_section && /^## / { exit }
     in_section && /^```c$/ { in_block = 1; next }
     in_block && /^```$/ { exit }
     in_block { print }' README.md >"$work/unqeb.c"
[ -s "$work/unqeb.c" ] || { echo "no C example in README.md"; exit 1; }

# A C project and a C++ one, each with the shared and the static library: the
# static one links with the C linker as well as with the C++ one.
needs_libqeb_so() { readelf -d "$1" | grep -q 'NEEDED.*libqeb\.so'; }
programs=()
for languages in C "C CXX"; do
  dir=$work/cmake-${languages// /-}
  mkdir "$dir"
  cat >"$dir/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(qeb_consumer $languages)
find_package(qeb 1.0 REQUIRED)
add_executable(unqeb ../unqeb.c)
target_link_libraries(unqeb PRIVATE qeb::qeb)
add_executable(unqeb_static ../unqeb.c)
target_link_libraries(unqeb_static PRIVATE qeb::qeb_static)
CMAKE
  { cmake -S "$dir" -B "$dir/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_C_FLAGS="-Wall -Wextra -Wpedantic -Werror" &&
    cmake --build "$dir/build"; } >"$work/consumer.log" 2>&1 || { cat "$work/consumer.log"; exit 1; }
  needs_libqeb_so "$dir/build/unqeb" || { echo "$languages: unqeb does not link libqeb.so"; exit 1; }
  if needs_libqeb_so "$dir/build/unqeb_static"; then
    echo "$languages: unqeb_static links libqeb.so"; exit 1
  fi
  programs+=("$dir/build/unqeb" "$dir/build/unqeb_static")
done

# pkg-config: qeb links libqeb.so; qeb-static links libqeb.a into an
# otherwise dynamic program; qeb with --static gives what a fully static link
# needs.
pc_dir=$(dirname "$pc")
[ -f "$pc_dir/qeb-static.pc" ] || { echo "missing: qeb-static.pc"; exit 1; }
pc() { PKG_CONFIG_PATH=$pc_dir pkg-config "$@"; }
pc --exists --print-errors 'qeb >= 1.0' 'qeb-static >= 1.0'
cflags=(-std=c99 -Wall -Wextra -Wpedantic -Werror)
# shellcheck disable=SC2046
cc "${cflags[@]}" "$work/unqeb.c" -o "$work/unqeb_pc" $(pc --cflags --libs qeb)
# shellcheck disable=SC2046
cc "${cflags[@]}" "$work/unqeb.c" -o "$work/unqeb_pc_static" $(pc --cflags --libs qeb-static)
# shellcheck disable=SC2046
cc -static "${cflags[@]}" "$work/unqeb.c" -o "$work/unqeb_pc_all_static" \
  $(pc --static --cflags --libs qeb)
needs_libqeb_so "$work/unqeb_pc" || { echo "unqeb_pc does not link libqeb.so"; exit 1; }
if needs_libqeb_so "$work/unqeb_pc_static"; then echo "qeb-static.pc links libqeb.so"; exit 1; fi
if readelf -d "$work/unqeb_pc_all_static" | grep -q NEEDED; then
  echo "pkg-config --static: the -static program needs shared libraries"; exit 1
fi
programs+=("$work/unqeb_pc" "$work/unqeb_pc_static" "$work/unqeb_pc_all_static")
libdir=$(pc --variable=libdir qeb)

passed=0
for program in "${programs[@]}"; do
  run=("$program")
  needs_libqeb_so "$program" && run=(env LD_LIBRARY_PATH="$libdir" "$program")
  cp examples/sample.bin examples/sample-keyed.bin "$work/"
  "${run[@]}" "$work/sample.bin" >/dev/null
  cmp "$work/sample.bin.unp" examples/sample.txt
  "${run[@]}" "$work/sample-keyed.bin" 5A17 >/dev/null
  cmp "$work/sample-keyed.bin.unp" examples/sample.txt
  rm "$work/sample-keyed.bin.unp"
  if "${run[@]}" "$work/sample-keyed.bin" 2>"$work/err"; then
    echo "$program: a keyed archive unpacked without its key"; exit 1
  fi
  grep -q "decryption key required" "$work/err"
  [ ! -e "$work/sample-keyed.bin.unp" ]
  rm -f "$work"/sample*
  passed=$((passed + 1))
done
echo "C example: $passed programs built and run"

module=$(find "$prefix" -name 'qeb.cpython-*.so')
[ -n "$module" ] || { echo "the Python module was not installed"; exit 1; }
# The tools and the module hold the library: an installed prefix needs no
# library path for them.
for binary in "$prefix/bin/QEB_dravlet" "$prefix/bin/qeb" "$module"; do
  if needs_libqeb_so "$binary"; then echo "$binary links libqeb.so"; exit 1; fi
done
moddir=$(dirname "$module")
PYTHONPATH=$moddir "$python" -c \
  "import qeb, sys; assert qeb.__file__.startswith('$moddir'), qeb.__file__; print('python module', qeb.__version__, qeb.__file__)"
PYTHONPATH=$moddir "$python" -m pytest -q -p no:cacheprovider python/tests
