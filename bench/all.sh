#!/usr/bin/env bash
# Runs the benchmark scripts one after another, each of them or the SCRIPTs
# named, and prints the cores they ran on and one table of what they
# measured: figure, the baseline measured in the same run (each a median of
# rounds, with the smallest and largest round beside it), their ratio, the
# aim and whether it is met.
# Each script's own output goes to a log folder, which is kept. A script
# marked "# Needs root" is skipped when not root. A failing script does not
# stop the others; the exit status tells whether any failed (an unmet aim is
# only reported). Run as root for the namespace benchmarks:
#   bench/all.sh [SCRIPT...]        e.g. bench/all.sh upnp-core mapping-journal.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for script in "$here"/*.sh; do
    case ${script##*/} in common.sh|all.sh) ;; *) names+=("${script##*/}") ;; esac
  done
fi

logs=$(mktemp -d /var/tmp/vantely-bench.XXXXXX)
board=$logs/scoreboard.tsv
printf 'benchmark\tfigure\tbaseline\tratio\taim\tmet\n' >"$board"
failures=0

for name in "${names[@]}"; do
  name=${name##*/} name=${name%.sh}
  script=$here/$name.sh rows=$logs/$name.tsv
  outcome="" started=$SECONDS
  if [ ! -f "$script" ]; then
    outcome="no such script"
  elif [ "$(id -u)" -ne 0 ] && grep -q '^# Needs root' "$script"; then
    outcome="skipped (needs root)"
  else
    echo "$name ..." >&2
    VANTELY_BENCH_SCOREBOARD=$rows bash "$script" >"$logs/$name.log" 2>&1 || outcome="failed"
  fi
  echo "$name: ${outcome:-done} ($((SECONDS - started)) s)" >&2
  case $outcome in
    "") met="—" ;;
    skipped*) met=skipped ;;
    *) met=failed failures=$((failures + 1)) ;;
  esac

  # The rows a failed script scored before it stopped are not to be trusted.
  if [ -s "$rows" ]; then
    if [ "$met" = failed ]; then
      awk -F'\t' -v OFS='\t' '{ $NF = "failed" } 1' "$rows" >>"$board"
    else
      cat "$rows" >>"$board"
    fi
  else
    printf '%s\t%s\t—\t—\t—\t%s\n' "$name" "${outcome:-no figures}" "$met" >>"$board"
  fi
done

# The cores the scripts could run on, as the figures depend on them.
echo "cores: $(taskset -pc $$ | awk -F': ' '{ print $2 }') of $(nproc --all)"
# Python pads by characters, where printf would count the bytes of "—".
python3 - "$board" <<'PY'
import sys
rows = [line.rstrip("\n").split("\t") for line in open(sys.argv[1], encoding="utf-8")]
widths = [max(len(row[column]) for row in rows) for column in range(len(rows[0]))]
# Names left, numbers right, the short verdict left again.
aligned = ["<", ">", ">", ">", "<", "<"]
for row in rows:
    print("  ".join(f"{cell:{side}{width}}" for cell, side, width in zip(row, aligned, widths)).rstrip())
PY
echo "logs: $logs" >&2
[ "$failures" -eq 0 ]
