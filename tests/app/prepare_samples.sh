#!/usr/bin/env bash
# The sample step of scripts/run.sh: it renders the bracket into its folder, renders it anew for
# another size, and never writes over a file that it did not write there itself.
#   prepare_samples.sh PREPARE_SCRIPT SAMPLE_TOOL
set -uo pipefail
prepare=$1
tool=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
names=(img_exp_1.jpg img_exp_2.jpg img_exp_3.jpg)

# A photograph of the user's: bytes that no rendering gives.
printf '\377\330\377\340 a photograph of the user\047s\n' > "$work/photo.jpg"

is_jpeg() { [ "$(head -c 2 "$1" | od -An -tx1 | tr -d ' ')" = ffd8 ]; }
inode() { stat -c %i "$1"; }

# ---- The samples' own cycle: rendered, kept while nothing changes, rendered anew for a new size.
dir=$work/own
"$prepare" --tool "$tool" --size 64x48 "$dir" >/dev/null || fail "fresh folder: exit status $?"
for name in "${names[@]}"; do is_jpeg "$dir/$name" || fail "fresh folder: $name is not a JPEG"; done
grep -qx "size 64x48" "$dir/.samples" || fail "fresh folder: the list does not name the size"
before=$(inode "$dir/img_exp_1.jpg")
"$prepare" --tool "$tool" --size 64x48 "$dir" >/dev/null || fail "same size: exit status $?"
[ "$(inode "$dir/img_exp_1.jpg")" = "$before" ] || fail "same size: the bracket was rendered again"
old=$(sha256sum < "$dir/img_exp_1.jpg")
"$prepare" --tool "$tool" --size 80x60 "$dir" >/dev/null || fail "new size: exit status $?"
[ "$(sha256sum < "$dir/img_exp_1.jpg")" != "$old" ] || fail "new size: its own files were not rendered anew"
grep -qx "size 80x60" "$dir/.samples" || fail "new size: the list does not name the new size"

# ---- A user's file where the samples go. Each case: how the folder is set up, which size is
# asked for, the exit status expected. The user's file must come out byte for byte as it went in.
setup_fresh_photo() {  # the user's photograph under a sample name in a folder never used before
  mkdir -p "$1" && cp "$work/photo.jpg" "$1/img_exp_1.jpg"
}
setup_replaced_sample() {  # the samples were rendered, then the user put a photograph in place of one
  "$prepare" --tool "$tool" --size 64x48 "$1" >/dev/null && cp "$work/photo.jpg" "$1/img_exp_2.jpg"
}
setup_edited_sample() {  # a rendered sample changed in place by the user (one byte appended)
  "$prepare" --tool "$tool" --size 64x48 "$1" >/dev/null && cp "$1/img_exp_3.jpg" "$work/edited" &&
    printf 'x' >> "$work/edited" && cp "$work/edited" "$1/img_exp_3.jpg"
}
setup_link() {  # a sample name that is a link to the user's photograph elsewhere
  mkdir -p "$1" && cp "$work/photo.jpg" "$1/../linked_photo.jpg" && ln -s ../linked_photo.jpg "$1/img_exp_1.jpg"
}
setup_forged_list() {  # a list that names the size but not the user's file
  setup_fresh_photo "$1" && printf 'size 80x60\n' > "$1/.samples"
}
# case            setup                   size   status  user's file
cases=(
  "fresh          setup_fresh_photo       80x60  1       img_exp_1.jpg"
  "replaced       setup_replaced_sample   80x60  1       img_exp_2.jpg"
  "replaced_same  setup_replaced_sample   64x48  0       img_exp_2.jpg"
  "edited         setup_edited_sample     80x60  1       img_exp_3.jpg"
  "link           setup_link              80x60  1       ../linked_photo.jpg"
  "forged_list    setup_forged_list       80x60  1       img_exp_1.jpg"
)
for row in "${cases[@]}"; do
  read -r name setup size status file <<<"$row"
  dir=$work/case_$name/samples
  mkdir -p "$work/case_$name"
  $setup "$dir" || { fail "$name: setting up failed"; continue; }
  kept=$(sha256sum < "$dir/$file")
  listed=$(cat "$dir/.samples" 2>/dev/null)
  "$prepare" --tool "$tool" --size "$size" "$dir" > "$work/out" 2>&1
  got=$?
  [ $got -eq "$status" ] || fail "$name: exit status $got, expected $status"
  [ "$(sha256sum < "$dir/$file")" = "$kept" ] || fail "$name: the user's $file was written over"
  if [ "$status" -eq 1 ]; then
    grep -q "img_exp_.\.jpg was not written by this script" "$work/out" || fail "$name: the refusal names no file"
    [ "$(cat "$dir/.samples" 2>/dev/null)" = "$listed" ] || fail "$name: a refused run changed the list"
  fi
  [ "$name" = link ] && { [ -L "$dir/img_exp_1.jpg" ] || fail "link: the link was replaced"; }
done

# ---- A file that turns up under a sample name while the bracket renders is not replaced either.
cat > "$work/slow_tool" <<TOOL
#!/usr/bin/env bash
"$tool" "\$@" && cp "$work/photo.jpg" "$work/race/img_exp_2.jpg"
TOOL
chmod +x "$work/slow_tool"
"$prepare" --tool "$work/slow_tool" --size 64x48 "$work/race" > "$work/out" 2>&1
got=$?
[ $got -eq 1 ] || fail "race: exit status $got, expected 1"
cmp -s "$work/photo.jpg" "$work/race/img_exp_2.jpg" || fail "race: the user's file was written over"
compgen -G "$work/race/.rendering.*" >/dev/null && fail "race: the scratch folder was left behind"

[ $failures -eq 0 ] || exit 1
echo "all cases passed"
