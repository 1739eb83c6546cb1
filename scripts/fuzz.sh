#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehavior-
# Sanitizer, see fuzz/README.md) and runs every target for SECONDS (300
# unless given), all at once, each over its corpus and its seeds (the kit's
# fixtures, unpacked and cut to the target's input size). Names after the
# seconds pick targets (e.g. `scripts/fuzz.sh 60 fuzz_ntfs`).
# Findings land in <build>/artifacts; new inputs in <build>/corpus/<target>.
# Any crash, leak, timeout or sanitizer report fails the run.
# HALVERN_FUZZ_BUILD names the build folder (build/fuzz-clang).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
shift || true
wanted=("$@")
dir=${HALVERN_FUZZ_BUILD:-build/fuzz-clang}
mkdir -p "$dir"
build_log=$dir/build.log
{
  CXX=clang++ CC=clang cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVERN_FUZZ=ON \
    -DHALVERN_GUI=OFF -DHALVERN_TESTS=OFF -DHALVERN_BENCHMARKS=OFF -DHALVERN_WERROR=ON &&
    cmake --build "$dir" -j "${HALVERN_FUZZ_JOBS:-$(nproc)}"
} >"$build_log" 2>&1 || {
  tail -n 40 "$build_log" >&2
  echo "fuzz targets failed to build (log: $build_log)" >&2
  exit 1
}
dict=$PWD/fuzz/halvern.dict
mkdir -p "$dir/artifacts" "$dir/logs"
pids=()
names=()
while IFS=$'\t' read -r target maxlen seeds; do
  [[ -n $target ]] || continue
  if ((${#wanted[@]})); then
    pick=0
    for w in "${wanted[@]}"; do [[ $w == "$target" ]] && pick=1; done
    ((pick)) || continue
  fi
  seeddir=$dir/seeds/$target
  if [[ ! -f $seeddir/.made ]]; then
    rm -rf "$seeddir" && mkdir -p "$seeddir"
    for s in $seeds; do
      out=$seeddir/$(basename "${s%.xz}")
      if [[ $s == *.xz ]]; then
        { xz -dc "$s" 2>/dev/null || true; } | head -c "$maxlen" >"$out"
      else
        head -c "$maxlen" "$s" >"$out"
      fi
    done
    touch "$seeddir/.made"
  fi
  mkdir -p "$dir/corpus/$target"
  log=$dir/logs/$target.log
  "$dir/fuzz/$target" -max_total_time="$seconds" -max_len="$maxlen" -dict="$dict" -timeout=25 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$dir/artifacts/$target-" \
    "$dir/corpus/$target" "$seeddir" >"$log" 2>&1 &
  pids+=($!)
  names+=("$target")
done <"$dir/fuzz/targets.txt"
((${#pids[@]})) || { echo "no fuzz target picked" >&2; exit 1; }
status=0
for i in "${!pids[@]}"; do
  t=${names[$i]}
  if wait "${pids[$i]}"; then
    runs=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$dir/logs/$t.log" | grep -oE '[0-9]+$' || echo '?')
    echo "$t: ok ($runs runs)"
  else
    echo "$t: FAILED (log: $dir/logs/$t.log)" >&2
    tail -n 40 "$dir/logs/$t.log" >&2
    status=1
  fi
done
exit "$status"
