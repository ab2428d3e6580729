#!/usr/bin/env bash
# Runs every fuzz target built in <builddir> for $FUZZ_SECONDS (default 30)
# seconds on its seed corpus (tests/fuzz/corpus/<target>/), after replaying
# each file of tests/fuzz/regressions/<target>/. New corpus entries go to a
# scratch folder, so the committed seeds stay small.
set -euo pipefail

builddir=${1:?usage: run-fuzzers.sh <builddir>}
seconds=${FUZZ_SECONDS:-30}
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

mapfile -t targets < <(find "$builddir" -type f -perm -u+x -name 'fuzz_*' | sort)
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets under $builddir (build the 'fuzzers' target with FLUX_FUZZ=ON)" >&2
  exit 1
fi

status=0
for exe in "${targets[@]}"; do
  name=$(basename "$exe")
  echo "=== $name"
  mapfile -t regressions < <(find "$here/regressions/$name" -type f ! -name '.*' 2>/dev/null | sort)
  if [ ${#regressions[@]} -gt 0 ]; then
    if ! "$exe" -runs=0 "${regressions[@]}"; then
      echo "$name: a regression input fails" >&2
      status=1
      continue
    fi
  fi
  mkdir -p "$scratch/$name"
  corpus=()
  [ -d "$here/corpus/$name" ] && corpus+=("$here/corpus/$name")
  if ! "$exe" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$scratch/$name-" \
         "$scratch/$name" "${corpus[@]}"; then
    echo "$name: failure; reproducer kept as $builddir/$name-crash" >&2
    cp "$scratch/$name"-* "$builddir/" 2>/dev/null || true
    status=1
  fi
done
exit $status
