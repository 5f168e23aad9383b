#!/usr/bin/env bash
# Checks the formatting, then builds and runs the whole test suite: the x86-64 and the
# 32-bit x86 build, the memory-checked build and the fuzz targets. Exits non-zero on any
# failure.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$KV637_ROOT/scripts/install-deps.sh" || exit 1

mkdir -p "$KV637_ROOT/build"
passed=0
failed=0
failures=()

step() {
    local name="$1"; shift
    echo "==> $name"
    if "$@"; then
        passed=$((passed + 1))
        echo "<== $name: passed"
    else
        failed=$((failed + 1))
        failures+=("$name")
        echo "<== $name: FAILED"
    fi
}

# The editor tests need an X server; one Xvfb serves every step. Every test program connects
# to it and leaves again, many at once; with -noreset the server never resets between them
# (by default it does whenever its last client leaves, refusing connections meanwhile).
if [ -z "${DISPLAY:-}" ]; then
    display=97
    while [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
    Xvfb ":$display" -screen 0 1920x1200x24 -nolisten tcp -noreset >/dev/null 2>&1 &
    xvfb_pid=$!
    trap 'kill $xvfb_pid 2>/dev/null' EXIT
    export DISPLAY=":$display"
    for _ in $(seq 50); do
        [ -e "/tmp/.X11-unix/X$display" ] && break
        sleep 0.2
    done
fi
# Editors write their settings under the home folder: give the tests their own.
export HOME="$KV637_ROOT/build/test-home"
mkdir -p "$HOME"

# Runs a build's tests through CTest, one process per test and as many at once as there
# are processors, and adds up their counts of passed and failed tests (from CTest's JUnit
# report; skipped tests count as neither). Extra arguments go to ctest (-L <label>).
tests_passed=0
tests_failed=0
failed_tests=()
failed_logs=()
skipped_tests=()
# junit_count <attribute> <report>: the run's figure (the report's first such attribute).
junit_count() {
    grep -o -m 1 "$1=\"[0-9]*\"" "$2" 2>/dev/null | head -n 1 | tr -dc '0-9'
}
# failed_in <ctest log>: CTest's closing list of failed tests, one "Suite.Name (Failed)" a line.
failed_in() {
    sed -n '/The following tests FAILED:/,$p' "$1" | grep -E '^[[:space:]]+[0-9]+ - ' | sed -E 's/^[[:space:]]*[0-9]+ - //'
}
run_ctest() {
    local dir="$1"; shift
    local log="$dir/ctest.log" junit="$dir/ctest-junit.xml" rc total failures skipped
    rm -f "$junit"
    ctest --test-dir "$dir" -j "$(nproc)" --output-on-failure --output-junit "$junit" "$@" >"$log" 2>&1
    rc=$?
    total="$(junit_count tests "$junit")"
    failures="$(junit_count failures "$junit")"
    skipped="$(junit_count skipped "$junit")"
    if [ -n "$total" ] && [ -n "$failures" ] && [ -n "$skipped" ] && [ "$total" -gt 0 ]; then
        tests_passed=$((tests_passed + total - failures - skipped))
        tests_failed=$((tests_failed + failures))
        # A failure CTest does not count as a test's (a program that did not start, say).
        [ $rc -eq 0 ] || [ "$failures" -gt 0 ] || tests_failed=$((tests_failed + 1))
    else
        echo "no test report from $dir"
        tests_failed=$((tests_failed + 1))
        [ $rc -ne 0 ] || rc=1
    fi
    if [ $rc -ne 0 ]; then
        grep -E '\*\*\*|Failed|Failure|Sanitizer|Not Run' "$log" | head -n 60
        tail -n 60 "$log"
        # The failed tests run once more, alone, to tell a fault that shows every time from one
        # that shows only sometimes; the step fails either way.
        local rerun="$dir/ctest-rerun.log" name again
        ctest --test-dir "$dir" --rerun-failed --output-on-failure "$@" >"$rerun" 2>&1
        while IFS= read -r name; do
            if failed_in "$rerun" | sed -E 's/ \([^)]*\)$//' | grep -q -x -F -- "${name% (*}"; then
                again="failed again when run once more"
            else
                again="passed when run once more"
            fi
            failed_tests+=("$(basename "$dir"): $name, $again")
        done < <(failed_in "$log")
        failed_logs+=("$log")
    fi
    # A skipped test is named too: it may have lost what it needed only on this machine.
    local skip
    while IFS= read -r skip; do
        skipped_tests+=("$(basename "$dir"): $skip")
    done < <(grep -E '\*\*\*Skipped' "$log" | sed -E 's/.*Test +#[0-9]+: ([^ ]+) .*/\1/')
    grep -E '^[0-9]+% tests passed' "$log"
    return $rc
}

x64="$KV637_ROOT/build/x86_64"
i386="$KV637_ROOT/build/i386"
asan="$KV637_ROOT/build/asan"
fuzz="$KV637_ROOT/build/fuzz"

# Formatting: every C++ file of the project laid out as .clang-format says.
formatting() {
    local files unformatted
    if git -C "$KV637_ROOT" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        files="$(git -C "$KV637_ROOT" ls-files '*.cpp' '*.h')"
    else
        files="$(cd "$KV637_ROOT" && find . -path ./build -prune -o \( -name '*.cpp' -o -name '*.h' \) -print)"
    fi
    unformatted="$(cd "$KV637_ROOT" && for f in $files; do
        clang-format-14 --dry-run --Werror "$f" >/dev/null 2>&1 || echo "$f"
    done)"
    [ -z "$unformatted" ] && return 0
    echo "Not formatted (clang-format-14 -i FILE lays them out):"
    echo "$unformatted"
    return 1
}
step "formatting" formatting

# A build's compiler lines go to its log; a failed build shows the log's end.
build() {
    local dir="$1"
    kv637_build "$@" >"$dir.build.log" 2>&1 && return 0
    tail -n 80 "$dir.build.log"
    return 1
}

step "x86-64 build" build "$x64" all --
step "x86-64 tests" run_ctest "$x64"

step "32-bit build" build "$i386" all -- -DCMAKE_TOOLCHAIN_FILE="$KV637_ROOT/cmake/Toolchain-i386.cmake" -DKV637_BUILD_BENCHMARKS=OFF
step "32-bit tests" run_ctest "$i386"

# Memory checking: AddressSanitizer and UndefinedBehaviorSanitizer on the tests that
# exercise lifetimes, layouts and bad input.
memory_tests() {
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    run_ctest "$asan" -L memcheck
}
step "memory-checked build" build "$asan" kv637_unit_tests kv637_host_tests -- -DKV637_SANITIZE=ON -DKV637_BUILD_BENCHMARKS=OFF
step "memory-checked tests" memory_tests

# Fuzzing: each target runs a fixed number of inputs from its seed corpus, on a 256 KB
# stack (libFuzzer runs the target on the main thread, whose stack the limit bounds), so
# that input nested deeply enough to exhaust a host's audio or worker thread fails here.
fuzz_tests() {
    local ok=0 ran=0
    for target in "$fuzz"/tests/fuzz_*; do
        [ -x "$target" ] || continue
        ran=$((ran + 1))
        local name corpus work dict=()
        name="$(basename "$target")"
        corpus="$KV637_ROOT/tests/fuzz/corpus"
        work="$fuzz/corpus-$name"
        rm -rf "$work"; mkdir -p "$work"
        cp "$corpus"/* "$work"/ 2>/dev/null || true
        [ -f "$KV637_ROOT/tests/fuzz/$name.dict" ] && dict=("-dict=$KV637_ROOT/tests/fuzz/$name.dict")
        (ulimit -s 256 && exec "$target" -runs=100000 -max_len=4096 -timeout=10 "${dict[@]}" "$work") \
            >"$fuzz/$name.log" 2>&1 \
            || { tail -40 "$fuzz/$name.log"; ok=1; }
        tail -2 "$fuzz/$name.log"
    done
    [ $ran -gt 0 ] || { echo "no fuzz target was built"; return 1; }
    return $ok
}
fuzz_targets=()
for source in "$KV637_ROOT"/tests/fuzz/*.cpp; do
    [ -e "$source" ] && fuzz_targets+=("$(basename "$source" .cpp)")
done
step "fuzz build" build "$fuzz" "${fuzz_targets[@]}" -- -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DKV637_FUZZ=ON "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address" "-DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link,address" \
    -DKV637_BUILD_BENCHMARKS=OFF
step "fuzz runs" fuzz_tests

echo
# The summary comes last, where a reader of the run's end sees it: what failed, on which CPU
# (the kernels are chosen by the CPU's instruction sets).
echo "CPU: $(grep -m 1 'model name' /proc/cpuinfo | sed 's/.*: //'); $(grep -m 1 '^flags' /proc/cpuinfo \
    | tr ' ' '\n' | grep -x -E 'avx|avx2|fma|avx512f' | tr '\n' ' ')"
if [ $failed -gt 0 ]; then
    echo "Failed steps: ${failures[*]}"
fi
for log in "${failed_logs[@]}"; do
    echo "First failures in $log:"
    grep -E -A 5 ': Failure$|Sanitizer|Segmentation|Aborted' "$log" | head -n 40
done
for t in "${skipped_tests[@]}"; do
    echo "Skipped test: $t"
done
for t in "${failed_tests[@]}"; do
    echo "Failed test: $t"
done
echo "Steps: $passed of $((passed + failed)) passed"
echo "Tests: $tests_passed passed, $tests_failed failed"
[ $failed -eq 0 ]
