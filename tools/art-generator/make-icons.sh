#!/usr/bin/env bash
# Packs the icon pictures that the art generator draws into the Windows icon files:
#   plugin/VLIcon.ico        one 256 px image
#   shared/VLIcon.ico        eight sizes, 16 to 256 px
#   shared/VLFolderIcon.ico  eight sizes, 16 to 256 px
# usage: make-icons.sh <kv637-art-generator> <assets-folder>
set -euo pipefail

generator="${1:?usage: make-icons.sh <kv637-art-generator> <assets-folder>}"
assets="${2:?usage: make-icons.sh <kv637-art-generator> <assets-folder>}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$generator" --icon-sources "$assets" "$work" > /dev/null

sizes=(16 20 24 32 40 48 64 256)
icons=() folders=()
for s in "${sizes[@]}"; do
    icons+=("$work/icon-$s.png")
    folders+=("$work/folder-$s.png")
done


convert "$work/icon-256.png" -strip "$assets/plugin/VLIcon.ico"
convert "${icons[@]}" -strip "$assets/shared/VLIcon.ico"
convert "${folders[@]}" -strip "$assets/shared/VLFolderIcon.ico"

for f in "$assets/plugin/VLIcon.ico" "$assets/shared/VLIcon.ico" "$assets/shared/VLFolderIcon.ico"; do
    echo "  $(basename "$(dirname "$f")")/$(basename "$f")  $(identify "$f" | wc -l) images"
done
