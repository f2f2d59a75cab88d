#!/usr/bin/env bash
# The git revision that configuring puts into the programs' version (cmake/SourceRevision.cmake):
# a checkout's describe text, with -dirty for changes not committed; nothing for a tree that is
# not a checkout, nor for one that lies inside another project's checkout.
#   source_revision.sh CMAKE SOURCE_REVISION_SCRIPT
set -uo pipefail
cmake=$1 script=$2
command -v git >/dev/null || { echo "SKIPPED: git is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
revision() { "$cmake" -DSOURCE_DIR="$1" -P "$script" 2>&1; }
expect() {  # expect WHAT DIR PATTERN
  local got
  got=$(revision "$2")
  [[ $got =~ ^$3$ ]] || { echo "FAIL: $1: got '$got'"; failures=$((failures + 1)); }
}
g() { git -C "$work/tree" -c user.name=t -c user.email=t@example.invalid "$@" >/dev/null; }

mkdir -p "$work/tree/src"
echo one > "$work/tree/file"
expect "not a checkout" "$work/tree" ""
g init -q && g add file && g commit -q -m one
hash=$(git -C "$work/tree" rev-parse HEAD)
got=$(revision "$work/tree")
[[ $got =~ ^[0-9a-f]{7,40}$ && $hash == "$got"* ]] || { echo "FAIL: a commit: got '$got' for $hash"; failures=$((failures + 1)); }
expect "a folder inside the checkout" "$work/tree/src" ""
echo two > "$work/tree/file"
expect "a changed file" "$work/tree" "[0-9a-f]{7,40}-dirty"
g commit -q -a -m two && g tag v9.9
expect "a tagged commit" "$work/tree" "v9\.9"
ln -s tree "$work/link"
expect "the checkout through a symbolic link" "$work/link" "v9\.9"
[ $failures -eq 0 ] || exit 1
echo "source revision: ok"
