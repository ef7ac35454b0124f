#!/usr/bin/env bash
# Builds a free-threaded CPython 3.13 once and prints its interpreter's path.
#   tools/ft_python.sh [ft|tsan]
# ft: --disable-gil. tsan: the same, built with ThreadSanitizer, so the interpreter's own atomics are seen
# and a report about our code is not drowned by the interpreter's.
# The source is Debian 13's python3.13 source package, whose orig tarball is the release tarball. It is
# fetched with a private apt configuration (the machine's own sources are read, never changed), its .dsc
# signature is checked against the Debian keyring, and the tarball against the .dsc's checksum. Debian's
# patches are not applied: they adapt the interpreter to Debian's layout, which a private prefix does not need.
# Everything lives under QUILLMAR_FT_HOME (default ~/.cache/quillmar-ft), outside any work tree, and is
# reused by every later run on the machine. Progress goes to stderr; stdout carries only the path.
set -euo pipefail

flavour=${1:-ft}
case "$flavour" in
  ft) configure_extra=() ;;
  tsan) configure_extra=(--with-thread-sanitizer) ;;
  *) echo "usage: $0 [ft|tsan]" >&2; exit 2 ;;
esac

home=${QUILLMAR_FT_HOME:-${XDG_CACHE_HOME:-${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}/.cache}/quillmar-ft}
suite=trixie
package=python3.13
jobs=${FT_JOBS:-4}
prefix="$home/prefix-$flavour"
python="$prefix/bin/python3.13t"
sudo=$([ "$(id -u)" = 0 ] || echo sudo)

say() { echo "ft_python: $*" >&2; }

if [ -x "$python" ] && [ -f "$prefix/.verified" ]; then
  echo "$python"
  exit 0
fi

# What the build and the check need; the keyring holds the uploaders' keys that sign a .dsc.
needed=(build-essential pkg-config libssl-dev zlib1g-dev libffi-dev libbz2-dev liblzma-dev libsqlite3-dev
        libreadline-dev debian-keyring debian-archive-keyring gpgv xz-utils)
missing=()
for p in "${needed[@]}"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
  say "installing Debian packages: ${missing[*]}"
  $sudo apt-get update -qq >&2
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >&2
fi

# The private apt configuration: the archive the machine's own sources name, the suite that carries the
# package's source, and lists and caches of its own.
apt_dir="$home/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources.list.d"
archive=$(grep -hE '^URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '{print $2}' | grep -m1 '/debian/*$' || true)
if [ -z "$archive" ]; then
  archive=$(grep -hE '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
            sed 's/\[[^]]*\]//' | awk '{print $2}' | grep -m1 '/debian/*$' || true)
fi
[ -n "$archive" ] || { say "no Debian archive named in the machine's apt sources"; exit 1; }
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $archive $suite main" \
  >"$apt_dir/sources.list"
cat >"$apt_dir/apt.conf" <<EOF
Dir::Etc::sourcelist "$apt_dir/sources.list";
Dir::Etc::sourceparts "$apt_dir/sources.list.d";
Dir::State::lists "$apt_dir/lists";
Dir::Cache "$apt_dir/cache";
APT::Sandbox::User "root";
EOF
export APT_CONFIG="$apt_dir/apt.conf"

say "reading $suite's source index from $archive"
apt-get update -qq >&2
version=$(apt-cache showsrc "$package" | awk '/^Version:/{print $2}' | sort -V | tail -1)
[ -n "$version" ] || { say "$package is not in $suite's sources"; exit 1; }
src="$home/src/$version"
mkdir -p "$src"
# apt checks each file against the index that the archive's signed Release names.
(cd "$src" && apt-get source -qq --download-only "$package=$version" >&2)
dsc="$src/${package}_${version}.dsc"

# The .dsc's own signature, by a key in the Debian keyring, then the orig tarball against its checksum.
gpgv --keyring /usr/share/keyrings/debian-keyring.gpg "$dsc" 2>&1 | sed 's/^/ft_python: /' >&2 ||
  { say "the signature of $dsc does not verify"; exit 1; }
orig=$(awk '/^Checksums-Sha256:/{on=1; next} /^[^ ]/{on=0} on && $3 ~ /\.orig\.tar\.[a-z]+$/ {print $3; exit}' "$dsc")
want=$(awk -v f="$orig" '/^Checksums-Sha256:/{on=1; next} /^[^ ]/{on=0} on && $3 == f {print $1; exit}' "$dsc")
got=$(sha256sum "$src/$orig" | awk '{print $1}')
[ -n "$want" ] && [ "$want" = "$got" ] || { say "$orig does not match its checksum in $dsc"; exit 1; }
say "verified $orig ($got) against the signed $(basename "$dsc")"

build="$home/build-$flavour"
rm -rf "$build" "$prefix"
mkdir -p "$build"
tar -xf "$src/$orig" -C "$build" --strip-components=1
start=$(date +%s)
say "configuring and building ($flavour, -j$jobs)"
(cd "$build" &&
  ./configure --quiet --disable-gil "${configure_extra[@]}" --prefix="$prefix" --with-ensurepip=install >&2 &&
  make -s -j"$jobs" >"$build/make.log" 2>&1 &&
  make -s install COMPILEALL_OPTS="-j$jobs" >>"$build/make.log" 2>&1) || { tail -40 "$build/make.log" >&2; exit 1; }
"$python" -c 'import sys, sysconfig; assert sysconfig.get_config_var("Py_GIL_DISABLED") and not sys._is_gil_enabled()'
# CPython's own list of the interpreter's known races, for a TSan run.
cp "$build"/Tools/tsan/suppressions*.txt "$prefix/" 2>/dev/null || true
printf '%s %s\n' "$version" "$got" >"$prefix/.verified"
rm -rf "$build"
say "built $("$python" -VV) in $(( $(date +%s) - start ))s"
echo "$python"
