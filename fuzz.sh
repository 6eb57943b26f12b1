#!/usr/bin/env bash
# Builds the libFuzzer targets in fuzz/ with clang and runs each for a bounded time.
#   ./fuzz.sh                    every target, 60 s each
#   ./fuzz.sh 300                every target, 300 s each
#   ./fuzz.sh 30 clash_reader    one target
# Crashes, leaks and slow inputs land in $FUZZ_BUILD_DIR/artifacts/<target>/; the script
# exits non-zero when any target found one. Each becomes a regression case in
# tests/subscription/fuzz_regressions/<target>/.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
seconds=${1:-60}
[ $# -gt 0 ] && shift
build=${FUZZ_BUILD_DIR:-$here/build-fuzz}
all=(clash_reader parse_outbound content_disposition userinfo)
targets=("${@:-${all[@]}}")

CC=clang-14 CXX=clang++-14 cmake -S "$here/fuzz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" $(printf 'fuzz_%s ' "${targets[@]}")

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
failed=0
for t in "${targets[@]}"; do
    corpus="$build/corpus/$t"
    artifacts="$build/artifacts/$t"
    mkdir -p "$corpus" "$artifacts"
    extra=()
    # The Clash targets print "<type> is not supported." per proxy: close their stderr
    # (libFuzzer keeps its own report).
    case "$t" in clash_reader|parse_outbound) extra=(-dict="$here/fuzz/clash.dict" -close_fd_mask=2) ;; esac
    echo "== fuzz_$t for ${seconds}s"
    start=$(date +%s)
    # -timeout: any single input taking over 10 s is a finding (every input must be quick).
    if "$build/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
        -print_final_stats=1 -artifact_prefix="$artifacts/" "${extra[@]}" \
        "$corpus" "$here/fuzz/seeds/$t" >"$build/fuzz_$t.log" 2>&1; then
        status=ok
    else
        status=FAILED
        failed=1
    fi
    grep -E "^stat::(number_of_executed_units|peak_rss_mb)|^#[0-9]+ +DONE" "$build/fuzz_$t.log" | tr '\n' ' ' || true
    echo
    echo "   $status after $(( $(date +%s) - start ))s; findings: $(ls "$artifacts" | wc -l) (log: $build/fuzz_$t.log)"
done
exit $failed
