#!/usr/bin/env bash
# Installs the program's desktop entry for the current user and makes it the
# handler of benchmark links, so a clicked vantely-benchmark: link opens in
# the running window application. PROGRAM is the vantely-link executable
# (default: the release build's).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=$(realpath "${1:-$root/build/release/vantely-link}")
if [ ! -x "$program" ]; then
  echo "install-desktop-entry: no program at $program (build it with ./run.sh first)" >&2
  exit 1
fi
data_home=${XDG_DATA_HOME:-$HOME/.local/share}
applications="$data_home/applications"
icons="$data_home/icons/hicolor/scalable/apps"
mkdir -p "$applications" "$icons"
# The entry starts this program wherever it was built: its path quoted, with
# the characters the desktop entry format reserves inside quotes escaped.
escaped=$(printf '%s' "$program" | sed 's/[\\"`$]/\\&/g')
while IFS= read -r line; do
  if [ "$line" = "Exec=vantely-link %u" ]; then
    printf 'Exec="%s" %%u\n' "$escaped"
  else
    printf '%s\n' "$line"
  fi
done < "$root/VantelyLinkApp/Resources/vantely-link.desktop" > "$applications/vantely-link.desktop"
cp "$root/VantelyUI/Resources/Vantely_VantelyUI.bundle/symbols/link.svg" "$icons/vantely-link.svg"
desktop-file-validate "$applications/vantely-link.desktop"
if command -v update-desktop-database >/dev/null; then
  update-desktop-database -q "$applications" || true
fi
xdg-mime default vantely-link.desktop x-scheme-handler/vantely-benchmark
echo "Installed $applications/vantely-link.desktop for $program"
