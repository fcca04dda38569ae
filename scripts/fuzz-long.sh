#!/usr/bin/env bash
# Long coverage-guided runs of one fuzz target under libFuzzer, by hand (CI and
# ./test.sh run the targets only as bounded tests). Builds the target with
# clang 14 and -fsanitize=fuzzer,address,undefined in build/clang, then fuzzes
# it from a copy of its seed corpus, so fuzz/corpus/ stays as it is.
#
#   scripts/fuzz-long.sh --list
#   scripts/fuzz-long.sh [-j JOBS] [--merge] TARGET [SECONDS] [-- LIBFUZZER_FLAGS...]
#
# SECONDS (default 600) is libFuzzer's -max_total_time. The run's corpus, the
# seeds and whatever the runs found, stays in build/clang/fuzz-runs/TARGET/ for
# the next run to go on from (delete it to start over); crashes, leaks and
# timeouts land in its crashes/ folder and are replayed with
# `build/clang/tests/TARGET FILE`. --merge adds to the seed corpus the found
# inputs that reach code the seeds do not. -j bounds the build's jobs; flags
# after -- go to libFuzzer, e.g. `-- -workers=4 -jobs=4`.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/clang"

usage() { sed -n '7,8s/^# *//p' "$0" >&2; exit 2; }

list=false merge=false build_jobs=() positional=()
while [ $# -gt 0 ]; do
  case "$1" in
    --list) list=true ;;
    --merge) merge=true ;;
    -j) [ $# -ge 2 ] || usage; build_jobs=(-j "$2"); shift ;;
    --) shift; break ;;
    -*) usage ;;
    *) positional+=("$1") ;;
  esac
  shift
done
target=${positional[0]:-} seconds=${positional[1]:-600}
$list || [ -n "$target" ] || usage
if [ ${#positional[@]} -gt 2 ] || ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then usage; fi

"$root/scripts/ensure-packages.sh" clang-14 libclang-rt-14-dev
# Unoptimised, as the test trees are: clang 14 miscompiles some of our
# coroutines when it optimises (UPnPProvider_tests crash at -O1 only), and a
# fuzzer's crash must be ours.
CC=clang-14 CXX=clang++-14 "$root/scripts/configure.sh" "$build" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DVANTELY_SANITIZE=address,undefined -DVANTELY_LIBFUZZER=ON

# Each line: TARGET EXECUTABLE SEED_CORPUS (written by fuzz/Fuzz.cmake).
if $list; then
  while read -r name _ seeds; do echo "$name  (${seeds#"$root"/})"; done <"$build/fuzz-targets.txt"
  exit 0
fi
read -r _ executable seeds < <(awk -v target="$target" '$1 == target' "$build/fuzz-targets.txt") || {
  echo "no fuzz target $target; scripts/fuzz-long.sh --list names them" >&2
  exit 2
}

cmake --build "$build" "${build_jobs[@]}" --target "$target"

run="$build/fuzz-runs/$target"
mkdir -p "$run/corpus" "$run/crashes"
cp -n "$seeds"/* "$run/corpus/"
touch "$run/started"
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
"$executable" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$run/crashes/" "$@" \
  "$run/corpus" || status=$?

if $merge; then
  "$executable" -merge=1 "$seeds" "$run/corpus"
fi
findings=$(find "$run/crashes" -type f -newer "$run/started")
if [ -n "$findings" ]; then
  echo "This run's findings (replay one with: $executable FILE):"
  echo "$findings"
else
  echo "No findings in this run; its corpus is in $run/corpus"
fi
exit "$status"
