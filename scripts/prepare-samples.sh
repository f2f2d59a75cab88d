#!/usr/bin/env bash
# Renders the sample exposures img_exp_1.jpg .. img_exp_3.jpg into a folder of their own, and
# never writes over a file that this script did not write itself.
#   scripts/prepare-samples.sh --tool PATH [--size WxH] FOLDER
#
# FOLDER/.samples lists the size and the SHA-256 of every file written here. The bracket is
# rendered when a file is missing or the size differs. A file at one of the sample names whose
# checksum is not on the list belongs to someone else: it is left as it is, and if the bracket
# would have to be rendered over it the script stops with status 1 and names the file.
# Exit status 0 when FOLDER holds the bracket of the size asked for (or files of the user's
# under those names, left alone), 1 otherwise, 2 for a usage error.
set -euo pipefail

usage() {
  echo "usage: prepare-samples.sh --tool PATH [--size WxH] FOLDER" >&2
  exit 2
}

tool=
size=1600x1067
folder=
while [ $# -gt 0 ]; do
  case "$1" in
    --tool) [ $# -ge 2 ] || usage; tool=$2; shift 2 ;;
    --size) [ $# -ge 2 ] || usage; size=$2; shift 2 ;;
    -*) usage ;;
    *) [ -z "$folder" ] || usage; folder=$1; shift ;;
  esac
done
[ -n "$tool" ] && [ -n "$folder" ] || usage

names=(img_exp_1.jpg img_exp_2.jpg img_exp_3.jpg)
list=$folder/.samples

# Whether FOLDER/NAME is, byte for byte, a file this script wrote there.
written_here() {
  [ -f "$list" ] || return 1
  local sum
  sum=$(sha256sum < "$folder/$1" | cut -d' ' -f1)
  grep -qxF "$sum  $1" "$list"
}

mkdir -p "$folder"

render=no
[ "$(sed -n 's/^size //p' "$list" 2>/dev/null)" = "$size" ] || render=yes
foreign=()
for name in "${names[@]}"; do
  if [ ! -e "$folder/$name" ] && [ ! -L "$folder/$name" ]; then
    render=yes
  elif [ ! -f "$folder/$name" ] || [ -L "$folder/$name" ] || ! written_here "$name"; then
    foreign+=("$name")
  fi
done

[ "$render" = yes ] || exit 0
if [ ${#foreign[@]} -gt 0 ]; then
  for name in "${foreign[@]}"; do
    echo "prepare-samples: $folder/$name was not written by this script; it is left as it is." >&2
  done
  echo "prepare-samples: move it away (or use another folder) to get sample exposures of $size." >&2
  exit 1
fi

# Rendered beside the folder's files first, then moved in one by one: a file that appears under
# a sample name meanwhile is not replaced either.
scratch=$(mktemp -d "$folder/.rendering.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
"$tool" --size "$size" --out "$scratch" >/dev/null

# The new files go on the list before they are moved in, so that the list always names every
# file of this script's in the folder, also after an interrupted run; the size goes on last.
new_sums=$(for name in "${names[@]}"; do echo "$(sha256sum < "$scratch/$name" | cut -d' ' -f1)  $name"; done)
{ grep -v '^size ' "$list" 2>/dev/null || true; echo "$new_sums"; } > "$scratch/.samples"
mv -f "$scratch/.samples" "$list"

for name in "${names[@]}"; do
  if [ -e "$folder/$name" ] || [ -L "$folder/$name" ]; then
    written_here "$name" || { echo "prepare-samples: $folder/$name appeared meanwhile; it is left as it is." >&2; exit 1; }
    rm -f "$folder/$name"
  fi
  mv -n "$scratch/$name" "$folder/$name" || true
  if [ -e "$scratch/$name" ]; then
    echo "prepare-samples: $folder/$name appeared meanwhile; it is left as it is." >&2
    exit 1
  fi
done
{ echo "size $size"; echo "$new_sums"; } > "$scratch/.samples"
mv -f "$scratch/.samples" "$list"
echo "Sample exposures of $size in $folder"
