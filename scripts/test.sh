#!/usr/bin/env bash
# Sets up, then builds twice (plain, and with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs the whole CTest suite in each build.
# Then a short smoke run of every fuzz target (all at once, about 20 s) over
# its seeds: a target that no longer builds or crashes at once fails.
# Any failure or sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)
summaries=()
for variant in plain sanitize; do
  dir=build/ci-$variant
  flags=(-DHALVERN_WERROR=ON)
  [[ $variant == sanitize ]] && flags+=(-DHALVERN_SANITIZE=ON -DHALVERN_BENCHMARKS=OFF)
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${flags[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  log=$dir/ctest.log
  status=0
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure >"$log" 2>&1 || status=$?
  tail -n 25 "$log"
  if grep -qE 'ERROR: (Address|Leak)Sanitizer|runtime error:' "$log"; then
    echo "sanitizer report in the $variant build" >&2
    status=1
  fi
  ((status == 0)) || exit "$status"
  summaries+=("$variant: $(grep -E 'tests passed' "$log" | tail -n 1)")
done
HALVERN_FUZZ_BUILD=build/ci-fuzz HALVERN_FUZZ_JOBS="$jobs" scripts/fuzz.sh 20
summaries+=("fuzz: every target ran 20 s")
printf '%s\n' "${summaries[@]}"
