#!/usr/bin/env bash
# Rebuilds the whole asset folder: fonts and their licences, every picture, the icon files.
# usage: regenerate.sh <kv637-art-generator> [assets-folder]
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
generator="$(realpath "${1:?usage: regenerate.sh <kv637-art-generator> [assets-folder]}")"
assets="${2:-$here/../../assets}"

"$here/copy-fonts.sh" "$assets"
"$generator" "$assets"
"$here/make-icons.sh" "$generator" "$assets"
