#!/usr/bin/env bash
# Set-up and the whole test suite: a Release build, an AddressSanitizer +
# UndefinedBehaviorSanitizer build, and a ThreadSanitizer build that runs the
# concurrency tests (suites named *Concurrency*). Fails on any failed test or any JUCE assertion.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh

jobs=$(nproc)
logdir=$(mktemp -d)
status=0

# run_suite NAME DIR CTEST_FILTER [cmake args...]
run_suite() {
  local name=$1 dir=$2 filter=$3; shift 3
  echo "=== $name: build"
  bash tools/build.sh "$dir" "$@"
  echo "=== $name: test"
  local args=(--output-on-failure -j "$jobs" --timeout 600)
  [ -n "$filter" ] && args+=(-R "$filter")
  if ! (cd "$dir" && ctest "${args[@]}") 2>&1 | tee "$logdir/$name.log"; then
    status=1
  fi
  if grep -q "JUCE Assertion failure" "$logdir/$name.log"; then
    echo "JUCE assertion failure in $name"
    status=1
  fi
}

export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tools/tsan.supp

run_suite release build "" -DCMAKE_BUILD_TYPE=Release
run_suite asan-ubsan build-asan "" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESMAR_SANITIZE=address,undefined
# Under ThreadSanitizer: every test suite whose name contains "Concurrency".
run_suite tsan build-tsan "Concurrency" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESMAR_SANITIZE=thread

if [ $status -ne 0 ]; then
  echo "TEST SUITE FAILED"
fi
exit $status
