#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test: the updater's suite
# (offscreen Qt platform) and the install library's suite (cross-built, run under Wine).
set -uo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh || exit 1

passed=0
failed=0
status=0

# Runs one ctest preset from the given folder and adds its counts to the totals.
run_suite() {
    local dir=$1 preset=$2 log
    log=$(mktemp)
    ( cd "$dir" && ctest --preset "$preset" ) 2>&1 | tee "$log"
    local rc=${PIPESTATUS[0]}
    local line
    line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1)
    if [ -n "$line" ]; then
        local bad total
        bad=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
        total=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
        passed=$((passed + total - bad))
        failed=$((failed + bad))
    fi
    [ "$rc" -eq 0 ] || status=1
    rm -f "$log"
}

build() {
    local dir=$1 preset=$2
    ( cd "$dir" && cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" ) || {
        echo "build of $dir ($preset) failed"
        exit 1
    }
}

# Runs each libFuzzer target for a short bounded time on a copy of its seed corpus; each run
# counts as one test. Inputs that crash or hang are kept in build/fuzz/artifacts/.
run_fuzzers() {
    local seconds=${ZEY_FUZZ_SECONDS:-20} corpus name work
    mkdir -p build/fuzz/artifacts
    for corpus in fuzz/corpus/*/; do
        name=$(basename "$corpus")
        work=$(mktemp -d)
        cp "$corpus"* "$work"/
        if build/fuzz/fuzz/fuzz_"$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
            -artifact_prefix=build/fuzz/artifacts/"$name"- "$work" >"$work.log" 2>&1; then
            echo "fuzz $name: $(grep -E '^Done [0-9]+ runs' "$work.log")"
            passed=$((passed + 1))
        else
            tail -n 40 "$work.log"
            echo "fuzz $name: FAILED"
            failed=$((failed + 1))
            status=1
        fi
        rm -rf "$work" "$work.log"
    done
}

# Every C++ file of the tree as clang-format (.clang-format at the root) would write it; one
# test of the count.
check_format() {
    if git ls-files -z -- '*.cpp' '*.h' '*.c' | xargs -0 clang-format --dry-run -Werror; then
        echo "clang-format: every file formatted"
        passed=$((passed + 1))
    else
        echo "clang-format: the files above are not formatted (clang-format -i mends them)"
        failed=$((failed + 1))
        status=1
    fi
}

check_format
build . test
run_suite . test

# The same suite once more under AddressSanitizer and UndefinedBehaviorSanitizer, then the
# fuzzers.
build . asan
run_suite . asan
build . fuzz
run_fuzzers

if [ -f installlib/CMakePresets.json ]; then
    build installlib mingw
    run_suite installlib mingw
fi

echo "${passed} passed, ${failed} failed"
exit $status
