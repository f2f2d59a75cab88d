#!/usr/bin/env bash
# The Debian package made from the built tree: CPack makes it (as scripts/package.sh does, on the
# tree already built), its files and dependencies are checked, and it is unpacked with dpkg-deb -x
# into a scratch root, from where the command line answers --version and merges a small bracket
# to the very bytes of the build's own program.
#   package.sh CPACK BUILD SAMPLE_TOOL BUILT_CLI VERSION MAN
# MAN is 1 when the man page was built. Exit status 77 (skipped): a packaging tool is missing.
set -uo pipefail
cpack=$1 build=$2 tool=$3 cli=$4 version=$5 man=$6
here=$(cd "$(dirname "$0")" && pwd)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
for need in "$cpack:cmake" dpkg-deb:dpkg dpkg-shlibdeps:dpkg-dev file:file; do
  command -v "${need%%:*}" >/dev/null ||
    { echo "SKIPPED: ${need%%:*} is not installed (from ${need#*:}; scripts/install-deps.sh installs it)"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; echo "FAIL: cpack failed"; exit 1; }
debs=("$work"/out/morvik-hdr_"$version"-1_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { ls "$work/out"; echo "FAIL: no morvik-hdr_$version-1_*.deb"; exit 1; }
deb=${debs[0]}

# The dependencies come from the linked libraries, plus Qt's platform plugins.
depends=$(dpkg-deb -f "$deb" Depends)
for package in libc6 libstdc++6 libgomp1 libjpeg62-turbo libqt6core6 libqt6gui6 libqt6widgets6 qt6-qpa-plugins; do
  [[ ", $depends," == *", $package"[\ ,]* ]] || fail "Depends does not name $package: $depends"
done
[ "$(dpkg-deb -f "$deb" Package)" = morvik-hdr ] || fail "the package is not named morvik-hdr"
[ "$(dpkg-deb -f "$deb" Version)" = "$version-1" ] || fail "the package's version is not $version-1"

# Exactly the installed files, under /usr.
expected() { if [ "$man" = 1 ]; then cat "$here/expected_files.txt"; else grep -v '^share/man/' "$here/expected_files.txt"; fi; }
diff <(expected | sed 's|^|usr/|') \
     <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | LC_ALL=C sort) ||
  fail "the package's files (right) are not those installed (left)"

dpkg-deb -x "$deb" "$work/root" || fail "dpkg-deb -x failed"
packaged=$work/root/usr/bin/morvik-hdr-cli
out=$("$packaged" --version) || fail "morvik-hdr-cli --version failed"
first=${out%%$'\n'*}
[[ $first =~ ^morvik-hdr-cli\ ${version//./\\.}(\ \(git\ [^\)]+\))?$ ]] || fail "--version begins '$first'"

"$tool" --size 64x48 --out "$work/bracket" >/dev/null || fail "cannot render the sample bracket"
"$packaged" -o "$work/packaged.jpg" "$work"/bracket/img_exp_{1,2,3}.jpg || fail "the packaged program failed to merge"
"$cli" -o "$work/built.jpg" "$work"/bracket/img_exp_{1,2,3}.jpg || fail "the built program failed to merge"
[ -s "$work/packaged.jpg" ] && cmp -s "$work/packaged.jpg" "$work/built.jpg" ||
  fail "the packaged program's picture differs from the built program's"

[ $failures -eq 0 ] || exit 1
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes; Depends: $depends"
