#!/usr/bin/env bash
# Renders brackets in both looks with the command line and lays them out side by side, for the
# README's contact sheet.
#   tools/contact-sheet.sh [--out FILE] [--build DIR] BRACKET_DIR...
# Each BRACKET_DIR holds img_exp_1.jpg ... (as many as it has, up to four); its folder name labels
# its row. Defaults: --out docs/contact-sheet.jpg, --build build (a configured build folder).
# Without a BRACKET_DIR the generated sample bracket is used.
set -euo pipefail
cd "$(dirname "$0")/.."

out=docs/contact-sheet.jpg
build=build
dirs=()
while [ $# -gt 0 ]; do
  case "$1" in
    --out) out=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    -h|--help) sed -n '2,7p' "$0"; exit 0 ;;
    -*) echo "contact-sheet.sh: unknown option $1" >&2; exit 2 ;;
    *) dirs+=("$1"); shift ;;
  esac
done

cmake --build "$build" -j "$(nproc)" --target morvik-hdr-cli morvik-contact-sheet morvik-make-samples >/dev/null
cli=$build/src/cli/morvik-hdr-cli
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ ${#dirs[@]} -eq 0 ]; then
  "$build/tools/morvik-make-samples" --out "$work/samples" >/dev/null
  dirs=("$work/samples")
fi

rows=()
for dir in "${dirs[@]}"; do
  name=$(basename "$dir")
  files=()
  for i in 1 2 3 4; do
    [ -f "$dir/img_exp_$i.jpg" ] && files+=("$dir/img_exp_$i.jpg")
  done
  [ ${#files[@]} -gt 0 ] || { echo "contact-sheet.sh: no img_exp_*.jpg in $dir" >&2; exit 1; }
  "$cli" --look specified -o "$work/$name-specified.jpg" "${files[@]}"
  "$cli" --look natural -o "$work/$name-natural.jpg" "${files[@]}"
  rows+=(--row "$name (${#files[@]} exposures)" "$work/$name-specified.jpg" "$work/$name-natural.jpg")
done

mkdir -p "$(dirname "$out")"
"$build/tools/morvik-contact-sheet" -o "$out" --thumb 480 --columns "Specified look|Natural look" "${rows[@]}"
echo "wrote $out"
