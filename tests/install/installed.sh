#!/usr/bin/env bash
# Checks of the tree that `cmake --install BUILD --prefix ROOT` gives, one case a run:
#   installed.sh install  ROOT VERSION MAN BUILD   installs afresh into ROOT (what the others check)
#   installed.sh layout   ROOT VERSION MAN         exactly the files of expected_files.txt
#   installed.sh desktop  ROOT VERSION MAN         the desktop entry: valid, and pointing at what is installed
#   installed.sh metainfo ROOT VERSION MAN         the AppStream metainfo: valid, naming the entry and the release
#   installed.sh manpage  ROOT VERSION MAN         the man page: readable, naming every option of --help
#   installed.sh programs ROOT VERSION MAN         both programs answer --version, with no display
# MAN is 1 when the man page was built (help2man found), else 0. Exit status 77 (skipped): the
# tool a case needs is missing; the reason is printed.
set -uo pipefail
case=$1 root=$2 version=$3 man=$4
here=$(cd "$(dirname "$0")" && pwd)
id=org.morvik.MorvikHdr
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
skip() { echo "SKIPPED: $*"; exit 77; }
need() { command -v "$1" >/dev/null || skip "$1 is not installed ($2; scripts/install-deps.sh installs it)"; }
# The value of a key of the desktop entry.
entry() { sed -n "s/^$1=//p" "$root/share/applications/$id.desktop"; }

expected_files() {
  if [ "$man" = 1 ]; then cat "$here/expected_files.txt"; else grep -v '^share/man/' "$here/expected_files.txt"; fi
}

case $case in
install)
  build=$5
  rm -rf "$root"
  cmake --install "$build" --prefix "$root" >/dev/null || fail "cmake --install failed"
  ;;
layout)
  [ "$man" = 1 ] || echo "note: no man page is expected: help2man was not found when configuring"
  diff <(expected_files) <(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort) ||
    fail "the installed files (right) are not those expected (left)"
  for program in morvik-hdr morvik-hdr-cli; do
    [ -x "$root/bin/$program" ] || fail "bin/$program is not executable"
  done
  ;;
desktop)
  need desktop-file-validate "from desktop-file-utils"
  desktop-file-validate "$root/share/applications/$id.desktop" || fail "desktop-file-validate found errors"
  [ "$(entry Name)" = "Morvik HDR" ] || fail "Name is '$(entry Name)'"
  [ "$(entry GenericName)" = "HDR merging and tone mapping" ] || fail "GenericName is '$(entry GenericName)'"
  [ "$(entry Categories)" = "Graphics;Photography;" ] || fail "Categories is '$(entry Categories)'"
  [ "$(entry MimeType)" = "image/jpeg;" ] || fail "MimeType is '$(entry MimeType)'"
  read -r program argument <<<"$(entry Exec)"
  [ -x "$root/bin/$program" ] || fail "Exec names '$program', which is not installed in bin"
  [ "$argument" = "%F" ] || fail "Exec passes '$argument' instead of the files (%F)"
  icon=$(entry Icon)
  [ -f "$root/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no scalable icon named '$icon'"
  [ -f "$root/share/icons/hicolor/48x48/apps/$icon.png" ] || fail "no 48x48 icon named '$icon'"
  ;;
metainfo)
  need appstreamcli "from appstream"
  file=$root/share/metainfo/$id.metainfo.xml
  appstreamcli validate --no-net "$file" || fail "appstreamcli validate found errors"
  grep -q "<id>$id</id>" "$file" || fail "the component id is not $id"
  launchable=$(sed -n 's|.*<launchable type="desktop-id">\(.*\)</launchable>.*|\1|p' "$file")
  [ -f "$root/share/applications/$launchable" ] || fail "the launchable '$launchable' is not installed"
  grep -q "<release version=\"$version\"" "$file" || fail "no release $version"
  grep -q '<image>https://[^<]*/docs/contact-sheet\.jpg</image>' "$file" || fail "the screenshot is not the contact sheet"
  ;;
manpage)
  [ "$man" = 1 ] || skip "help2man was not found when configuring, so no man page was built"
  need man "from man-db"
  page=$root/share/man/man1/morvik-hdr-cli.1.gz
  text=$(MANWIDTH=250 LC_ALL=C.UTF-8 man -l "$page" 2>&1) || fail "man cannot show the page: $text"
  grep -q "morvik-hdr-cli - merge bracketed JPEG exposures" <<<"$text" || fail "the page has no NAME line"
  grep -q "^MORVIK-HDR-CLI(1)" <<<"$text" || fail "the page is not in section 1"
  options=$("$root/bin/morvik-hdr-cli" --help | grep -oE '(^| )--?[a-z][a-z-]*' | sort -u)
  [ -n "$options" ] || fail "no option found in --help"
  for option in $options; do
    grep -qe "$option" <<<"$text" || fail "the page does not name $option"
  done
  grep -q "TrackBarSL (0 .. 100, starts at 50)  Saturation (bright)$" <<<"$text" ||
    fail "the list of track bars is not kept one bar to a line"
  ;;
programs)
  for program in morvik-hdr morvik-hdr-cli; do
    out=$(env -u WAYLAND_DISPLAY DISPLAY=:9999 QT_QPA_PLATFORM=xcb "$root/bin/$program" --version 2>&1)
    status=$?
    [ $status -eq 0 ] || fail "$program --version: exit status $status: $out"
    first=${out%%$'\n'*}
    [[ $first =~ ^$program\ ${version//./\\.}(\ \(git\ [^\)]+\))?$ ]] || fail "$program --version begins '$first'"
  done
  ;;
*)
  echo "unknown case $case"; exit 2 ;;
esac
[ $failures -eq 0 ] || exit 1
echo "$case: ok"
