#!/usr/bin/env bash
# What the transfer store's copy path costs beside cp: one 512 MiB file
# imported into the store (OwnedFile::importing) beside `cp` of it, and a
# transfer item built from a tree of 10,000 files of 4 KiB (100 folders of
# 100; loadingTransferItem) beside `cp -r` of it. Sources, store and copies
# share one file system (a fresh folder under /var/tmp, the store through
# XDG_CACHE_HOME); the sources are read once before the first round so both
# sides start from a warm page cache. Rounds alternate. Prints the medians in
# seconds and each ratio as cp's time over ours (higher is better; target:
# at least 0.5):
#   bench/transfer-store.sh [ROUNDS]
set -euo pipefail
source "$(dirname "$0")/common.sh"
tool=$(bench_tool transfer_store_benchmark)
rounds=${1:-5}
folder=$(mktemp -d /var/tmp/transfer-store.XXXXXX)
trap 'rm -rf "$folder"' EXIT

mkdir -m 700 "$folder/cache" "$folder/scratch"
head -c $((512 * 1024 * 1024)) /dev/urandom >"$folder/file.bin"
python3 - "$folder/tree" <<'PY'
import os, sys
root = sys.argv[1]
for folder in range(100):
    path = os.path.join(root, f"d{folder:03}")
    os.makedirs(path)
    for file in range(100):
        with open(os.path.join(path, f"f{file:03}"), "wb") as out:
            out.write(os.urandom(4096))
PY
# Warm the page cache with the sources, and write them back, before any round.
cat "$folder/file.bin" >/dev/null
find "$folder/tree" -type f -exec cat {} + >/dev/null
sync

import=() fileCopy=() item=() treeCopy=()
while read -r a b c d; do
  import+=("$a") fileCopy+=("$b") item+=("$c") treeCopy+=("$d")
done < <(XDG_CACHE_HOME="$folder/cache" "$tool" "$folder/file.bin" "$folder/tree" "$folder/scratch" "$rounds")
# A tool that stopped early has printed its reason; fewer rounds mean nothing.
[ "${#import[@]}" -eq "$rounds" ] || { echo "transfer_store_benchmark ended early" >&2; exit 1; }

target() { python3 -c "import sys; print('meets the 0.5 target' if float(sys.argv[1]) >= 0.5 else 'BELOW the 0.5 target')" "$1"; }
report() {
  local label=$1 baselineLabel=$2 ours baseline ratio
  ours=$(median "${@:3:$rounds}")
  baseline=$(median "${@:$((3 + rounds))}")
  ratio=$(quotient "$baseline" "$ours")
  printf '%-26s %8.3f s   %-6s %8.3f s   ratio %s (%s)\n' "$label" "$ours" "$baselineLabel" "$baseline" "$ratio" \
    "$(target "$ratio")"
  # The ratio is the baseline's time over ours, so higher is better here too.
  score "$label, $baselineLabel time / ours" "$ours" "$baseline" s "$ratio" ">= 0.5"
}
report "import 512 MiB file" "cp" "${import[@]}" "${fileCopy[@]}"
report "item of 10,000 x 4 KiB" "cp -r" "${item[@]}" "${treeCopy[@]}"
