# Shared helpers for the project's scripts (sourced, not run).
KV637_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
KV637_JOBS="${KV637_JOBS:-$(nproc)}"

# configure_and_build <build-dir> <targets...> -- <extra cmake args...>
kv637_build() {
    local dir="$1"; shift
    local targets=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do targets+=("$1"); shift; done
    [ "${1:-}" = "--" ] && shift
    cmake -S "$KV637_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >"$dir.configure.log" 2>&1 \
        || { cat "$dir.configure.log"; return 1; }
    ninja -C "$dir" -j "$KV637_JOBS" "${targets[@]}"
}
