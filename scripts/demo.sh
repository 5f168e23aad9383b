#!/usr/bin/env bash
# Installs what is missing, builds the plug-in in Release, installs it into ~/.vst and
# renders a short demo through the installed plug-in.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$KV637_ROOT/scripts/install-deps.sh"

build="$KV637_ROOT/build/release"
mkdir -p "$KV637_ROOT/build"
kv637_build "$build" KV637_VST kv637-render -- -DKV637_BUILD_TESTS=OFF -DKV637_BUILD_BENCHMARKS=OFF

plugin_dir="$HOME/.vst"
mkdir -p "$plugin_dir"
cp "$build/KV637_artefacts/Release/VST/KV-637.so" "$plugin_dir/KV-637.so"
echo "Installed the plug-in: $plugin_dir/KV-637.so"

out_dir="$KV637_ROOT/build/demo"
mkdir -p "$out_dir"
out="$out_dir/kv637-demo.wav"
render="$(find "$build/tools" -type f -name kv637-render -perm -u+x | head -n 1)"
"$render" \
    --plugin "$plugin_dir/KV-637.so" --demo --program "Cosmos" --tail 3 --out "$out"
echo "Demo rendered: $out"
