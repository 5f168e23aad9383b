#!/usr/bin/env bash
# Copies the editor's fonts from Debian's font packages into the shared asset folder,
# with the licence texts of those packages. The art generator draws its lettering with
# these copies, so run this before the generator.
#   usage: copy-fonts.sh <assets-folder>
set -euo pipefail

assets="${1:?usage: copy-fonts.sh <assets-folder>}"
liberation=/usr/share/fonts/truetype/liberation
urw=/usr/share/fonts/opentype/urw-base35

mkdir -p "$assets/shared" "$assets/licences"

cp "$liberation/LiberationMono-Regular.ttf" "$assets/shared/courier_new.ttf"
cp "$liberation/LiberationMono-Bold.ttf"    "$assets/shared/courier_new_bold.ttf"
cp "$urw/NimbusSans-Regular.otf"            "$assets/shared/font_regular.otf"
cp "$urw/NimbusSans-Bold.otf"               "$assets/shared/font_bold.otf"
cp "$urw/NimbusSans-Regular.otf"            "$assets/shared/source_sans_pro.otf"

# The .otf slots must hold CFF outlines ("OTTO"), the .ttf slots TrueType outlines.
for f in font_regular.otf font_bold.otf source_sans_pro.otf; do
    [ "$(head -c 4 "$assets/shared/$f")" = "OTTO" ] || { echo "$f is not an OpenType CFF font" >&2; exit 1; }
done
for f in courier_new.ttf courier_new_bold.ttf; do
    [ "$(head -c 4 "$assets/shared/$f" | od -An -tx1 | tr -d ' ')" = "00010000" ] || { echo "$f is not a TrueType font" >&2; exit 1; }
done

cp /usr/share/doc/fonts-liberation/copyright  "$assets/licences/fonts-liberation.copyright"
cp /usr/share/doc/fonts-urw-base35/copyright  "$assets/licences/fonts-urw-base35.copyright"
cp /usr/share/common-licenses/GPL-2           "$assets/licences/GPL-2"
