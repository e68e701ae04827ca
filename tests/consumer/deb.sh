#!/usr/bin/env bash
# Builds the Debian packages (qeb, libqeb1, libqeb-dev, python3-qeb) in
# build/deb for /usr with Debian's build flags, runs lintian on them (any
# error fails), and uses the unpacked packages: the tools, the Python module
# and a C program built against libqeb-dev.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${QEB_DEB_BUILD:-$root/build/deb}
python=${QEB_PYTHON:-/usr/bin/python3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$root"

for tool in dpkg-buildflags dpkg-shlibdeps lintian; do
  command -v "$tool" >/dev/null || { echo "deb.sh needs $tool (Debian: dpkg-dev, lintian)"; exit 1; }
done
# Debian's hardening, without debugging information: there is no -dbgsym
# package, and libqeb.a would keep it.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CFLAGS_MAINT_STRIP=-g DEB_CXXFLAGS_MAINT_STRIP=-g
flags() { dpkg-buildflags --get "$1"; }
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DQEB_BUILD_TESTS=OFF -DQEB_BUILD_TOOLS=ON -DQEB_BUILD_PYTHON=ON -DQEB_INSTALL=ON \
  -DCMAKE_C_FLAGS="$(flags CFLAGS) $(flags CPPFLAGS)" \
  -DCMAKE_CXX_FLAGS="$(flags CXXFLAGS) $(flags CPPFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" -DCMAKE_SHARED_LINKER_FLAGS="$(flags LDFLAGS)" \
  -DCMAKE_MODULE_LINKER_FLAGS="$(flags LDFLAGS)" >"$work/build.log" 2>&1 &&
  cmake --build "$build" -j "${QEB_JOBS:-6}" >>"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB -B "$build/packages" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }

version=$(sed -n 's/^project(QEB_dravlet VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)
debs=()
for package in qeb "libqeb${version%%.*}" libqeb-dev python3-qeb; do
  deb=$build/packages/${package}_${version}_$arch.deb
  [ -f "$deb" ] || { echo "missing package: $deb"; ls "$build/packages"; exit 1; }
  debs+=("$deb")
done
echo "== packages:"
for deb in "${debs[@]}"; do
  echo "$(basename "$deb"): $(dpkg-deb -f "$deb" Depends)"
done

echo "== lintian warnings (errors fail):"
lintian --fail-on error --pedantic "${debs[@]}" 2>/dev/null || {
  echo "lintian reports errors"; exit 1; }

# What goes where, and in what form.
has() { grep -q "$2" <<<"$1" || { echo "no file matches $2"; exit 1; }; }
contents=()
for deb in "${debs[@]}"; do
  contents+=("$(dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|')")
  has "${contents[-1]}" "^/usr/share/doc/$(dpkg-deb -f "$deb" Package)/copyright$"
  dpkg-deb -x "$deb" "$work/root"
done
has "${contents[0]}" '^/usr/share/man/man1/qeb\.1\.gz$'
has "${contents[0]}" '^/usr/share/man/man1/QEB_dravlet\.1\.gz$'
has "${contents[1]}" '^/usr/lib/.*/libqeb\.so\.1$'
if grep -q '\.a$\|\.h$\|libqeb\.so$' <<<"${contents[1]}"; then
  echo "libqeb1 holds development files"; exit 1
fi
has "${contents[2]}" '/libqeb\.a$'
has "${contents[3]}" '^/usr/lib/python3/dist-packages/qeb\.cpython-.*\.so$'
for binary in "$work"/root/usr/bin/* "$work"/root/usr/lib/*/libqeb.so.1 \
              "$work"/root/usr/lib/python3/dist-packages/qeb.*.so; do
  if readelf -S "$binary" | grep -q ' \.symtab\| \.debug_'; then
    echo "not stripped: $binary"; exit 1
  fi
done

# The unpacked packages at work, outside /usr.
cp examples/sample.bin "$work/"
"$work/root/usr/bin/QEB_dravlet" "$work/sample.bin" >/dev/null
cmp "$work/sample.unp" examples/sample.txt
"$work/root/usr/bin/qeb" unpack -q -c examples/sample.bin | cmp - examples/sample.txt
PYTHONPATH=$work/root/usr/lib/python3/dist-packages "$python" -c \
  "import qeb, sys; sys.exit(qeb.unpack(open('examples/sample.bin', 'rb').read()) != open('examples/sample.txt', 'rb').read())"
libdir=$(dirname "$(find "$work/root" -name libqeb.so)")
cc -std=c99 -Wall -Wextra -Werror -I"$work/root/usr/include" tests/capi_c_test.c -o "$work/capi" \
  -L"$libdir" -lqeb
LD_LIBRARY_PATH=$libdir "$work/capi" >/dev/null
echo "packages built, linted and used"
