#!/usr/bin/env bash
# Builds the Debian package from a build tree and checks its control data and contents.
#   check_package.sh BUILD_DIR VERSION
set -euo pipefail
build=$1 version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpack --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
deb="$work/vidmill_${version}_amd64.deb"
[ -f "$deb" ] || { echo "no $deb"; ls "$work"; exit 1; }

fail() { echo "FAIL: $*"; exit 1; }
field() { dpkg-deb -f "$deb" "$1"; }

[ "$(field Package)" = vidmill ] || fail "Package is $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version is $(field Version)"
[ "$(field Architecture)" = amd64 ] || fail "Architecture is $(field Architecture)"
depends=$(field Depends)
# The runtime libraries of what vidmill links, as dpkg-shlibdeps names them.
names=$(tr ',' '\n' <<<"$depends" | awk '{print $1}')
for lib in libavformat libavcodec libavfilter libavutil libswscale libswresample libc libstdc++; do
  found=no
  while read -r name; do [[ $name == "$lib"[0-9]* ]] && found=yes; done <<<"$names"
  [ $found = yes ] || fail "Depends lacks $lib: $depends"
done

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
files=(./usr/bin/vidmill ./usr/share/man/man1/vidmill.1.gz ./usr/share/doc/vidmill/copyright
  ./usr/share/doc/vidmill/changelog.gz ./usr/share/applications/vidmill.desktop
  ./usr/share/bash-completion/completions/vidmill)
for path in "${files[@]}"; do
  grep -qx "$path" <<<"$contents" || fail "the package lacks $path"
done
extra=$(grep -v '/$' <<<"$contents" | grep -vxF -f <(printf '%s\n' "${files[@]}") || true)
[ -z "$extra" ] || fail "the package holds more than vidmill, its manual, copyright, changelog, desktop entry and completion: $extra"

# The packaged program runs; its manual and changelog carry the version, its copyright file the licence.
dpkg-deb -x "$deb" "$work/root"
set +e
"$work/root/usr/bin/vidmill" </dev/null >"$work/usage"
status=$?
set -e
[ "$status" = 255 ] || fail "the packaged vidmill exited $status"
grep -q "^USAGE : vidmill.exe" "$work/usage" || fail "the packaged vidmill printed: $(cat "$work/usage")"
zcat "$work/root/usr/share/man/man1/vidmill.1.gz" | grep -q "^.TH VIDMILL 1 .*\"vidmill $version\"" ||
  fail "the manual does not carry version $version"
zcat "$work/root/usr/share/doc/vidmill/changelog.gz" | sed -n 1p | grep -q "^vidmill ($version) " ||
  fail "the changelog's latest entry is not for version $version"
grep -q '^License: GPL-2+$' "$work/root/usr/share/doc/vidmill/copyright" || fail "the copyright file names no GPL-2+"

# The desktop entry as desktop-file-utils judges it: not one error, warning or hint.
validated=$(desktop-file-validate "$work/root/usr/share/applications/vidmill.desktop" 2>&1) ||
  fail "desktop-file-validate: $validated"
[ -z "$validated" ] || fail "desktop-file-validate: $validated"

# Debian's own package checks: not one error or warning.
lintian --allow-root --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 ||
  fail "lintian: $(cat "$work/lintian.log")"
echo "package ok: $(basename "$deb"), Depends: $depends"
