#!/usr/bin/env bash
# Runs every benchmark executable under <builddir>/bench and prints its table.
# Usage: bench/run-benchmarks.sh <builddir> [extra Google Benchmark options]
set -euo pipefail

build_dir=${1:?usage: $0 <builddir> [benchmark options]}
shift

if [ ! -d "$build_dir/bench" ]; then
  echo "run-benchmarks: no $build_dir/bench (configure with -DFLUX_BUILD_BENCH=ON and without sanitizers)" >&2
  exit 1
fi

echo "Machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
echo "Load average: $(cut -d' ' -f1-3 /proc/loadavg)"

found=0
status=0
while IFS= read -r exe; do
  found=1
  echo
  echo "=== ${exe#"$build_dir"/}"
  "$exe" --benchmark_counters_tabular=true "$@" || status=1
done < <(find "$build_dir/bench" -type f -perm -u+x -name 'bench_*' ! -path '*/CMakeFiles/*' | sort)

if [ "$found" -eq 0 ]; then
  echo "run-benchmarks: no benchmark executables under $build_dir/bench" >&2
  exit 1
fi
exit "$status"
