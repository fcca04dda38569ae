# Sourced by the benchmark scripts: the release build of one tool, two network
# namespaces joined by a veth pair, and the arithmetic of the reports.

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# VANTELY_BENCH_BUILD puts the release build elsewhere, so two runs side by
# side do not build in one folder.
build="${VANTELY_BENCH_BUILD:-$root/build/helper-bench}"

bench_configure() {
  "$root/scripts/ensure-packages.sh" >&2
  "$root/scripts/configure.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DVANTELY_BUILD_BENCHMARKS=ON \
    -DVANTELY_BUILD_TESTS=OFF >/dev/null
}
# bench_tool TARGET: builds the benchmark TARGET in release; prints its path.
bench_tool() {
  bench_configure
  cmake --build "$build" --target "$1" >/dev/null
  echo "$build/bench/$1"
}
# bench_program TARGET...: builds the system's programs TARGET... in release,
# side by side as they are installed; prints the folder that holds them.
bench_program() {
  bench_configure
  cmake --build "$build" --target "$@" >/dev/null
  echo "$build"
}

# Processes to stop and namespaces to remove when the script ends
# (bench_cleanup, which the scripts put in their EXIT trap).
pids=()
namespaces=()
bench_cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  for ns in "${namespaces[@]}"; do ip netns del "$ns" 2>/dev/null || true; done
}

# localhost_authority: a scratch folder `work`, removed when the script ends,
# holding a test authority (ca.pem) and its certificate for localhost, which
# `certificate` passes to a tool.
localhost_authority() {
  work=$(mktemp -d)
  trap 'bench_cleanup; rm -rf "$work"' EXIT
  "$root/scripts/test-ca.sh" "$work" localhost
  certificate=(--cert "$work/server.pem" --key "$work/server-key.pem")
}

# veth_pair A B SUBNET: namespaces A and B (made anew) joined by a veth pair
# whose ends carry the namespaces' names, A at SUBNET.1/24 and B at SUBNET.2/24.
veth_pair() {
  local a=$1 b=$2 subnet=$3
  [ "$(id -u)" -eq 0 ] || { echo "$(basename "$0") needs root (network namespaces)" >&2; exit 1; }
  for ns in "$a" "$b"; do
    ip netns del "$ns" 2>/dev/null || true
    ip netns add "$ns"
    namespaces+=("$ns")
  done
  ip link add "$a" netns "$a" type veth peer name "$b" netns "$b"
  ip -n "$a" addr add "$subnet.1/24" dev "$a"
  ip -n "$b" addr add "$subnet.2/24" dev "$b"
  for ns in "$a" "$b"; do
    ip -n "$ns" link set lo up
    ip -n "$ns" link set "$ns" up
  done
}

# upnp_lab NAME: the lab NAME of tests/netlab/netlab.sh with the internet and
# the home router (miniupnpd), taken down when the script ends; sets `router`
# and `client` (the LAN host ua's address) for in_ua.
upnp_lab() {
  lab=$1 router=192.168.77.1 client=192.168.77.20
  trap 'bash "$root/tests/netlab/netlab.sh" down "$lab" >/dev/null 2>&1 || true' EXIT
  bash "$root/tests/netlab/netlab.sh" up "$lab" internet upnp >/dev/null
}
# in_ua COMMAND...: COMMAND run in the upnp_lab's LAN host ua.
in_ua() { ip netns exec "$lab-ua" "$@"; }

# median V...: the middle value. Rounds of a measurement alternate with their
# baseline's and the median of each counts, so neither a burst of other load
# nor one lucky round decides; score shows the smallest and largest beside it.
median() { python3 -c "import statistics, sys; print(statistics.median(float(v) for v in sys.argv[1:]))" "$@"; }
# quotient OURS BASELINE: OURS divided by BASELINE, to two decimals.
quotient() { python3 -c "import sys; print(f'{float(sys.argv[1]) / float(sys.argv[2]):.2f}')" "$1" "$2"; }
# ratio OURS BASELINE: OURS as a whole percentage of BASELINE.
ratio() { python3 -c "import sys; print(f'{float(sys.argv[1]) / float(sys.argv[2]) * 100:.0f}')" "$1" "$2"; }
# verdict PERCENT TARGET
verdict() { [ "$1" -ge "$2" ] && echo "meets the ${2} % target" || echo "BELOW the ${2} % target"; }
# megabytes BYTES_PER_SECOND
megabytes() { python3 -c "import sys; print(float(sys.argv[1]) / 1e6)" "$1"; }
# in_megabytes BYTES_PER_SECOND...: each in MB/s, in one word (a row's rounds for score).
in_megabytes() { python3 -c "import sys; print(' '.join(str(float(v) / 1e6) for v in sys.argv[1:]))" "$@"; }

# reported COMMAND...: runs a tool that prints its own report, shows that
# report and keeps it in `report`, so the script can still score its figures.
reported() {
  local status=0
  report=$("$@") || status=$?
  printf '%s\n' "$report"
  return "$status"
}
# figure TEXT: the first number after TEXT on the first line of `report`
# that holds TEXT.
figure() {
  awk -v text="$1" 'at = index($0, text) {
    rest = substr($0, at + length(text))
    if (match(rest, /[0-9]+(\.[0-9]+)?/)) print substr(rest, RSTART, RLENGTH)
    exit
  }' <<<"$report"
}

# score LABEL FIGURE BASELINE UNIT RATIO AIM [FIGURE_ROUNDS [BASELINE_ROUNDS]]:
# one row of bench/all.sh's table, appended to the file
# VANTELY_BENCH_SCOREBOARD names (nothing without it).
# FIGURE and BASELINE are numbers in UNIT (or a word such as "failed");
# RATIO is as the script prints it ("64 %", "1.07"); AIM is ">= N", "<= N"
# (either with " %" when RATIO is a percentage), "LOW-HIGH", or "—" for a
# figure that has none. FIGURE_ROUNDS and BASELINE_ROUNDS, the values of
# every round (one word, space-separated) when FIGURE and BASELINE are their
# medians, show as the smallest and largest beside them and how many rounds
# there were. Whether the aim is met is judged here, so every script judges
# it the same way.
score() {
  [ -n "${VANTELY_BENCH_SCOREBOARD:-}" ] || return 0
  python3 - "$(basename "$0" .sh)" "$@" >>"$VANTELY_BENCH_SCOREBOARD" <<'PY'
import re, sys

script, label, figure, baseline, unit, ratio, aim, *rounds = sys.argv[1:]

def number(text):
    try:
        return float(text)
    except ValueError:
        return None

def digits(value):
    places = 0 if abs(value) >= 100 else 1 if abs(value) >= 10 else 2
    return f"{value:.{places}f}"

def shown(text, values=""):
    value = number(text)
    if value is None:
        return text
    spread = [float(v) for v in values.split()]
    beside = f" ({digits(min(spread))}-{digits(max(spread))}, {len(spread)} rounds)" if spread else ""
    return f"{digits(value)} {unit}{beside}"

bound = re.fullmatch(r"(>=|<=) *([0-9.]+)( *%)?|([0-9.]+)-([0-9.]+)", aim)
value = number(ratio.removesuffix("%").strip())
if not bound:
    met = "—"
elif value is None:
    met = "failed"
elif bound[1]:
    limit = float(bound[2])
    met = "yes" if (value >= limit if bound[1] == ">=" else value <= limit) else "NO"
else:
    met = "yes" if float(bound[4]) <= value <= float(bound[5]) else "NO"
rounds += ["", ""]
print("\t".join([f"{script}: {label}", shown(figure, rounds[0]), shown(baseline, rounds[1]), ratio, aim, met]))
PY
}
