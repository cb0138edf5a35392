#!/usr/bin/env bash
# Builds the parsers' fuzz targets (clang, libFuzzer, ASan, UBSan) and runs each for a set time,
# then prints one line per target: executions per second, corpus size and what was found.
#
# Usage: scripts/fuzz.sh [build-dir] [seconds per target] [target…]
# The seed corpora in tests/fuzz/corpus/ are read, never written: what a run learns stays in
# <build-dir>/corpus/, and each finding in <build-dir>/findings/<target>/ for a regression fixture.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build-fuzz}
seconds=${2:-60}
shift $(($# < 2 ? $# : 2))

export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
if [ ! -f "$build_dir/build.ninja" ]; then
    CC=clang-14 CXX=clang++-14 cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DNOTAVIA_FUZZ=ON -DNOTAVIA_TESTS=OFF -DNOTAVIA_BENCHMARKS=OFF >/dev/null
fi
cmake --build "$build_dir" --target fuzz_targets -j "${JOBS:-$(nproc)}"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for t in "$build_dir"/tests/fuzz/fuzz_*; do
        [ -x "$t" ] && targets+=("${t##*/fuzz_}")
    done
fi

export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
report=()
open=0
for name in "${targets[@]}"; do
    corpus="$build_dir/corpus/$name"
    findings="$build_dir/findings/$name"
    log="$build_dir/findings/$name.log"
    mkdir -p "$corpus" "$findings/anteriores"
    # This run's findings alone are counted; earlier ones stay aside for their fixtures.
    find "$findings" -maxdepth 1 -type f -exec mv -t "$findings/anteriores" {} +
    echo "== $name (${seconds} s)"
    # A hang is an input that takes 10 s; memory is bounded so a runaway allocation is a finding too.
    "$build_dir/tests/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" "tests/fuzz/corpus/$name" >"$log" 2>&1 || true
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    # The inputs libFuzzer keeps (seeds included) and the code edges they reach.
    size=$(sed -n 's/.*DONE .* corp: \([0-9]*\)\/.*/\1/p' "$log" | tail -1)
    edges=$(sed -n 's/.*DONE .*cov: \([0-9]*\) .*/\1/p' "$log" | tail -1)
    crashes=$(find "$findings" -maxdepth 1 -type f -name 'crash-*' | wc -l)
    hangs=$(find "$findings" -maxdepth 1 -type f -name 'timeout-*' | wc -l)
    leaks=$(find "$findings" -maxdepth 1 -type f -name 'leak-*' | wc -l)
    ooms=$(find "$findings" -maxdepth 1 -type f -name 'oom-*' | wc -l)
    found=$((crashes + hangs + leaks + ooms))
    open=$((open + found))
    [ "$found" -gt 0 ] && tail -40 "$log"
    report+=("$(printf '%-15s %10s %9s %8s %8s %8s %6s %6s %6s' "$name" "${runs:-?}" "${speed:-?}" "${size:-?}" \
        "${edges:-?}" "$crashes" "$hangs" "$leaks" "$ooms")")
done

printf '\n%-15s %10s %9s %8s %8s %8s %6s %6s %6s\n' alvo execuções exec/s corpus arestas falhas travas vazam memória
printf '%s\n' "${report[@]}"
if [ "$open" -gt 0 ]; then
    echo "fuzz: $open achado(s); as entradas estão em $build_dir/findings/." >&2
    exit 1
fi
