#!/usr/bin/env bash
# Renders through two builds of the plug-in and compares the results bit for bit.
#
#   scripts/compare-renders.sh OLD.so NEW.so [options]
#   scripts/compare-renders.sh --commits OLDREV NEWREV [options]
#
# The second form checks both revisions out in temporary git worktrees, builds the plug-in
# and the render tool of each (under build/, removed afterwards unless --keep) and compares.
#
# Every factory program is rendered from the render tool's demo phrase plus a tail, at
# 44.1, 48, 96 and 192 kHz, in float and double, in blocks of 64 and 512, with "Floor" 0
# and "Reverb Volume" 0 (the reverb's convolution need not be bit-exact between processes).
# The plug-in seeds its random generator from the clock when it loads; the renders preload
# fixed-load-clock.c, which fixes that seed, so hiss, wow phases and dropouts repeat too.
#
# Options:
#   --render-tool PATH     the kv637-render that renders both sides (default: the one built
#                          beside NEW.so, else this worktree's build/x86_64 one; with
#                          --commits, NEWREV's)
#   --jobs N               renders run in parallel (default: half the processors)
#   --out DIR              keep the renders and logs in DIR (default: a temporary folder)
#   --tail SECONDS         silence after the demo, for the echoes (default 3)
#   --param NAME=VALUE     an extra parameter value for both sides (after Floor and Reverb)
#   --old-param NAME=VALUE / --new-param NAME=VALUE   the same for one side only
#   --no-fixed-seed        leave the random seed to the clock (renders then differ)
#   --keep                 with --commits, keep the worktrees and builds
#   --tolerance REL        compare the samples as the plug-in gave them (64-bit, from the
#                          render tool's --raw) instead of bit for bit: a render passes when
#                          no sample differs by more than REL times the old render's RMS (for
#                          float renders, give or take one single-precision step)
#
# Prints one row per rate, precision and block size: programs identical / total (with
# --tolerance also those within it) and the largest sample difference among the others.
# Exit codes: 0 every render identical (or within the tolerance), 1 some differ or failed to
# render, 2 bad arguments or a build failed.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

usage() { sed -n '2,/^set /{/^set /d;s/^# \{0,1\}//;p}' "${BASH_SOURCE[0]}"; }
fail() { echo "compare-renders: $*" >&2; exit 2; }

old_plugin="" new_plugin="" old_rev="" new_rev="" render_tool="" out_dir="" keep=0 fixed_seed=1
jobs=$(( $(nproc) / 2 )); [ "$jobs" -ge 1 ] || jobs=1
tail_seconds=3
tolerance=""
both_params=() old_params=() new_params=()
positional=()

while [ $# -gt 0 ]; do
    case "$1" in
        -h|--help)       usage; exit 0 ;;
        --commits)       [ $# -ge 3 ] || fail "--commits needs OLDREV NEWREV"; old_rev="$2"; new_rev="$3"; shift 3; continue ;;
        --render-tool)   render_tool="${2:?--render-tool needs a path}"; shift ;;
        --jobs)          jobs="${2:?--jobs needs a number}"; shift ;;
        --out)           out_dir="${2:?--out needs a folder}"; shift ;;
        --tail)          tail_seconds="${2:?--tail needs seconds}"; shift ;;
        --param)         both_params+=(--param "${2:?--param needs NAME=VALUE}"); shift ;;
        --old-param)     old_params+=(--param "${2:?--old-param needs NAME=VALUE}"); shift ;;
        --new-param)     new_params+=(--param "${2:?--new-param needs NAME=VALUE}"); shift ;;
        --no-fixed-seed) fixed_seed=0 ;;
        --keep)          keep=1 ;;
        --tolerance)     tolerance="${2:?--tolerance needs a number}"; shift ;;
        -*)              fail "unknown option $1 (see --help)" ;;
        *)               positional+=("$1") ;;
    esac
    shift
done

[[ "$jobs" =~ ^[1-9][0-9]*$ ]] || fail "--jobs needs a positive whole number"
[ -z "$tolerance" ] || awk -v t="$tolerance" 'BEGIN { exit !(t ~ /^[0-9.]+([eE][-+]?[0-9]+)?$/ && t + 0 >= 0) }' \
    || fail "--tolerance needs a number of 0 or more, like 1e-9"
if [ -n "$old_rev" ]; then
    [ ${#positional[@]} -eq 0 ] || fail "give either OLD.so NEW.so or --commits OLDREV NEWREV"
else
    [ ${#positional[@]} -eq 2 ] || { usage >&2; exit 2; }
    old_plugin="$(realpath -e "${positional[0]}")" || fail "no plug-in ${positional[0]}"
    new_plugin="$(realpath -e "${positional[1]}")" || fail "no plug-in ${positional[1]}"
fi

scratch="$(mktemp -d "${TMPDIR:-/tmp}/compare-renders.XXXXXX")"
worktrees=()
cleanup() {
    if [ "$keep" -eq 0 ]; then
        for w in "${worktrees[@]}"; do git -C "$KV637_ROOT" worktree remove --force "$w" >/dev/null 2>&1; done
        [ -n "${commits_dir:-}" ] && rm -rf "$commits_dir" && git -C "$KV637_ROOT" worktree prune
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

tool_in_build() { echo "$1/tools/kv637-render/kv637-render_artefacts/Release/kv637-render"; }
plugin_in_build() { echo "$1/KV637_artefacts/Release/VST/KV-637.so"; }

#------------------------------------------------------------------------------
# --commits: one worktree and one build per revision.
if [ -n "$old_rev" ]; then
    commits_dir="$KV637_ROOT/build/compare-renders.$$"
    mkdir -p "$commits_dir" || fail "cannot create $commits_dir"
    for side in old new; do
        rev="$old_rev"; [ "$side" = new ] && rev="$new_rev"
        hash="$(git -C "$KV637_ROOT" rev-parse --verify --quiet "$rev^{commit}")" || fail "no revision $rev"
        src="$commits_dir/$side-src" build="$commits_dir/$side-build"
        echo "Building $side: $rev ($(git -C "$KV637_ROOT" log -1 --format='%h %s' "$hash" | cut -c1-70))"
        git -C "$KV637_ROOT" worktree add --detach "$src" "$hash" >/dev/null 2>&1 || fail "cannot check out $rev"
        worktrees+=("$src")
        # The build uses the checked-out revision's own sources and build helpers.
        ( source "$src/scripts/common.sh" && kv637_build "$build" KV637_VST kv637-render -- -DKV637_BUILD_TESTS=OFF -DKV637_BUILD_BENCHMARKS=OFF ) \
            >"$commits_dir/$side-build.log" 2>&1 \
            || { tail -n 30 "$commits_dir/$side-build.log" >&2; fail "building $rev failed (log: $commits_dir/$side-build.log)"; }
        printf -v "${side}_plugin" '%s' "$(plugin_in_build "$build")"
    done
    [ -n "$render_tool" ] || render_tool="$(tool_in_build "$commits_dir/new-build")"
fi

if [ -z "$render_tool" ]; then
    # NEW.so normally lies at BUILD/KV637_artefacts/Release/VST/KV-637.so.
    render_tool="$(tool_in_build "$(dirname "$new_plugin")/../../..")"
    [ -x "$render_tool" ] || render_tool="$(tool_in_build "$KV637_ROOT/build/x86_64")"
fi
[ -x "$render_tool" ] || fail "no render tool at $render_tool; give --render-tool PATH"
render_tool="$(realpath "$render_tool")"

#------------------------------------------------------------------------------
# The preloaded clock shim, built for the render tool's word size.
preload=""
if [ "$fixed_seed" -eq 1 ]; then
    cc_flags=(-O2 -shared -fPIC)
    [ "$(od -An -tu1 -j4 -N1 "$render_tool" | tr -d ' ')" = 1 ] && cc_flags+=(-m32)
    cc "${cc_flags[@]}" -o "$scratch/fixed-load-clock.so" "$KV637_ROOT/scripts/fixed-load-clock.c" -ldl \
        || fail "cannot build scripts/fixed-load-clock.c"
    preload="$scratch/fixed-load-clock.so"
fi

raw_diff=""
if [ -n "$tolerance" ]; then
    "$render_tool" --help | grep -q -- '--raw' || fail "$render_tool has no --raw option; give a newer --render-tool"
    cc -O2 -o "$scratch/raw-diff" "$KV637_ROOT/scripts/raw-diff.c" -lm || fail "cannot build scripts/raw-diff.c"
    raw_diff="$scratch/raw-diff"
fi

old_list="$("$render_tool" --plugin "$old_plugin" --list)" || fail "the render tool cannot load $old_plugin"
new_list="$("$render_tool" --plugin "$new_plugin" --list)" || fail "the render tool cannot load $new_plugin"
list_programs() { sed -n '/^Programs/,/^Parameters/s/^  \([0-9][0-9]*\): \(.*\)$/\1\t\2/p' <<<"$1"; }
old_programs="$(list_programs "$old_list")"
new_programs="$(list_programs "$new_list")"
[ -n "$new_programs" ] || fail "$new_plugin lists no programs"
[ "$old_programs" = "$new_programs" ] || echo "Note: the two builds list different programs; the new build's are rendered."
mapfile -t program_names < <(cut -f2 <<<"$new_programs")
program_count=${#program_names[@]}

for name in Floor "Reverb Volume"; do
    grep -q "^  $name = " <<<"$new_list" || fail "the plug-in has no parameter \"$name\""
done

out_dir="${out_dir:-$scratch/renders}"
mkdir -p "$out_dir/old" "$out_dir/new" "$out_dir/results" || fail "cannot create $out_dir"
out_dir="$(realpath "$out_dir")"

rates=(44100 48000 96000 192000)
precisions=(float double)
blocks=(64 512)

#------------------------------------------------------------------------------
# Renders: one job per side and case, run in parallel.
case_name() { echo "r$1-$2-b$3-p$4"; }

render_one() {
    local side="$1" rate="$2" precision="$3" block="$4" program="$5" plugin params
    local name; name="$(case_name "$rate" "$precision" "$block" "$program")"
    if [ "$side" = old ]; then plugin="$OLD_PLUGIN"; mapfile -t params <<<"$OLD_PARAMS_TEXT"
    else plugin="$NEW_PLUGIN"; mapfile -t params <<<"$NEW_PARAMS_TEXT"; fi
    [ -n "${params[0]}" ] || params=()
    local args=(--plugin "$plugin" --demo --out "$OUT_DIR/$side/$name.wav" --rate "$rate" --block "$block"
                --program "$program" --param Floor=0 --param "Reverb Volume=0" --tail "$TAIL_SECONDS")
    [ "$precision" = double ] && args+=(--double)
    [ -n "$RAW_DIFF" ] && args+=(--raw "$OUT_DIR/$side/$name.raw")
    # The tool writes nothing when it fails: a render left from an earlier run must not stand in.
    rm -f "$OUT_DIR/$side/$name.wav" "$OUT_DIR/$side/$name.raw"
    LD_PRELOAD="$PRELOAD" "$RENDER_TOOL" "${args[@]}" "${params[@]}" >"$OUT_DIR/$side/$name.log" 2>&1 \
        || echo "render failed: $side $name (see $OUT_DIR/$side/$name.log)" >&2
}

# Compares one case: "identical", or the largest difference.
compare_one() {
    local name; name="$(case_name "$@")"
    local a="$OUT_DIR/old/$name.wav" b="$OUT_DIR/new/$name.wav" result
    if [ -n "$RAW_DIFF" ]; then
        a="${a%.wav}.raw" b="${b%.wav}.raw"
    fi
    if [ ! -f "$a" ] || [ ! -f "$b" ]; then
        result="failed render failed"
    elif [ -n "$RAW_DIFF" ]; then
        # The renders are stereo; the float ones also allow a flipped single-precision rounding.
        local precision_flag=""
        [ "$2" = float ] && precision_flag=float
        result="$("$RAW_DIFF" "$a" "$b" 2 "$TOLERANCE" $precision_flag 2>&1)" || true
        case "$result" in identical|within*) ;; *) result="differs ${result#differs }" ;; esac
    elif cmp -s "$a" "$b"; then
        result="identical"
    elif [ -n "$WAV_DIFF" ]; then
        # The bytes differ: see whether the samples do (the headers could) and by how much.
        if detail="$("$WAV_DIFF" "$a" "$b" 2>&1)"; then result="identical"; else result="differs $detail"; fi
    else
        result="differs (no python3 to measure the difference)"
    fi
    echo "$result" >"$OUT_DIR/results/$name.txt"
}

export -f render_one compare_one case_name
export OLD_PLUGIN="$old_plugin" NEW_PLUGIN="$new_plugin" RENDER_TOOL="$render_tool" OUT_DIR="$out_dir"
export PRELOAD="$preload" TAIL_SECONDS="$tail_seconds" RAW_DIFF="$raw_diff" TOLERANCE="$tolerance"
export WAV_DIFF=""; command -v python3 >/dev/null && WAV_DIFF="$KV637_ROOT/scripts/wav-diff.py"
# Arrays do not pass through the environment; each job reads its arguments back one a line.
export OLD_PARAMS_TEXT NEW_PARAMS_TEXT
OLD_PARAMS_TEXT="$(printf '%s\n' "${both_params[@]}" "${old_params[@]}")"
NEW_PARAMS_TEXT="$(printf '%s\n' "${both_params[@]}" "${new_params[@]}")"

cases() {
    for rate in "${rates[@]}"; do for precision in "${precisions[@]}"; do for block in "${blocks[@]}"; do
        for ((p = 0; p < program_count; ++p)); do echo "$rate $precision $block $p"; done
    done; done; done
}

total=$(( ${#rates[@]} * ${#precisions[@]} * ${#blocks[@]} * program_count ))
echo "Old:    $old_plugin"
echo "New:    $new_plugin"
echo "Render: $render_tool$([ -n "$preload" ] && echo ' (random seed fixed)')"
echo "Rendering $total cases per build with $jobs jobs, tail $tail_seconds s"
[ -z "${OLD_PARAMS_TEXT//$'\n'/}" ] || echo "Old side also: $(tr '\n' ' ' <<<"$OLD_PARAMS_TEXT")"
[ -z "${NEW_PARAMS_TEXT//$'\n'/}" ] || echo "New side also: $(tr '\n' ' ' <<<"$NEW_PARAMS_TEXT")"
started=$SECONDS

{ cases | sed 's/^/old /'; cases | sed 's/^/new /'; } | xargs -P "$jobs" -L 1 bash -c 'render_one "$@"' render_one
rendered=$SECONDS
cases | xargs -P "$jobs" -L 1 bash -c 'compare_one "$@"' compare_one

#------------------------------------------------------------------------------
# The table.
identical_total=0 within_total=0
differing=()
header="Identical"; [ -n "$tolerance" ] && header="Same/within"
printf '\n%-8s %-9s %-6s %-12s %s\n' "Rate" "Precision" "Block" "$header" "Largest difference"
for rate in "${rates[@]}"; do for precision in "${precisions[@]}"; do for block in "${blocks[@]}"; do
    same=0 within=0 largest="" largest_value=-1
    for ((p = 0; p < program_count; ++p)); do
        name="$(case_name "$rate" "$precision" "$block" "$p")"
        status=failed detail="not compared"
        [ -f "$out_dir/results/$name.txt" ] && read -r status detail <"$out_dir/results/$name.txt"
        if [ "$status" = identical ]; then
            same=$((same + 1))
            continue
        fi
        if [ "$status" = within ]; then
            within=$((within + 1))
        else
            differing+=("$rate Hz $precision block $block, program $p \"${program_names[p]}\": $detail")
        fi
        # Ranked by the difference relative to the RMS with --tolerance, else by its size.
        if [ -n "$tolerance" ]; then
            value="$(sed -n 's/^max [^ ]* (\([^ ]*\) x RMS).*/\1/p' <<<"$detail")"
        else
            value="$(sed -n 's/^max \([^ ]*\).*/\1/p' <<<"$detail")"
        fi
        [ -n "$value" ] || value=inf
        if [ "$largest_value" = -1 ] || awk -v a="$value" -v b="$largest_value" 'BEGIN { exit !(a + 0 > b + 0 || a == "inf") }'; then
            largest_value="$value"
            largest="${detail%% at frame*} in \"${program_names[p]}\""
        fi
    done
    identical_total=$((identical_total + same))
    within_total=$((within_total + within))
    counts="$same/$program_count"; [ -n "$tolerance" ] && counts="$same/$within/$program_count"
    printf '%-8s %-9s %-6s %-12s %s\n' "$rate" "$precision" "$block" "$counts" "${largest:--}"
done; done; done

echo
if [ ${#differing[@]} -gt 0 ]; then
    printf '%s\n' "${differing[@]}" >"$out_dir/differences.txt"
    echo "$([ -n "$tolerance" ] && echo "Beyond the tolerance" || echo "Not identical") (${#differing[@]}):"
    printf '  %s\n' "${differing[@]:0:20}"
    [ ${#differing[@]} -le 20 ] || echo "  ... and $(( ${#differing[@]} - 20 )) more (all in differences.txt with --out DIR)"
    echo
fi
timing="($((rendered - started)) s rendering, $((SECONDS - rendered)) s comparing)"
if [ -n "$tolerance" ]; then
    echo "$identical_total of $total renders identical, $within_total more within $tolerance x RMS $timing"
else
    echo "$identical_total of $total renders identical $timing"
fi
[ "$out_dir" = "$scratch/renders" ] || echo "Renders and logs: $out_dir"
[ $((identical_total + within_total)) -eq "$total" ]
