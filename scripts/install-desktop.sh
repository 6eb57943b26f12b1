#!/usr/bin/env bash
# Installs Lumora's menu entry for the current user and makes it the handler of the
# "sing-box" and "clash" URL schemes. Usage: scripts/install-desktop.sh [path/to/lumora]
# Follows $XDG_DATA_HOME and $XDG_CONFIG_HOME (defaults ~/.local/share and ~/.config).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
exe=$(realpath -m "${1:-$here/build/bin/lumora}")
data_home=${XDG_DATA_HOME:-$HOME/.local/share}
config_home=${XDG_CONFIG_HOME:-$HOME/.config}
apps="$data_home/applications"
icons="$data_home/icons/hicolor/scalable/apps"
entry="$apps/lumora.desktop"

case "$exe" in
  *$'\n'*|*$'\r'*) echo "install-desktop.sh: the executable path holds a line break" >&2; exit 1 ;;
esac

# Exec quoting of the desktop entry format: a quoted argument escapes \ " ` $, then the
# value escapes \ once more and doubles %.
quoted=$exe
quoted=${quoted//\\/\\\\}
quoted=${quoted//\"/\\\"}
quoted=${quoted//\`/\\\`}
quoted=${quoted//\$/\\\$}
exec_value="\"$quoted\""
exec_value=${exec_value//\\/\\\\}
exec_value=${exec_value//%/%%}

mkdir -p "$apps" "$icons" "$config_home"
tmp=$(mktemp "$apps/.lumora.desktop.XXXXXX")
while IFS= read -r line; do
  if [[ $line == Exec=* ]]; then
    printf 'Exec=%s %%u\n' "$exec_value"
  else
    printf '%s\n' "$line"
  fi
done < "$here/data/lumora.desktop" > "$tmp"
mv -f "$tmp" "$entry"
install -m 0644 "$here/assets/icon/lumora.svg" "$icons/lumora.svg"

# The scheme handlers, in the user's mimeapps.list ([Default Applications]).
mimeapps="$config_home/mimeapps.list"
touch "$mimeapps"
for scheme in sing-box clash; do
  key="x-scheme-handler/$scheme"
  tmp=$(mktemp "$config_home/.mimeapps.list.XXXXXX")
  awk -v key="$key" -v value="lumora.desktop" '
    BEGIN { in_defaults = 0; done = 0; seen = 0 }
    /^\[/ {
      if (in_defaults && !done) { print key "=" value; done = 1 }
      in_defaults = ($0 == "[Default Applications]")
      if (in_defaults) seen = 1
      print; next
    }
    in_defaults && index($0, key "=") == 1 { if (!done) { print key "=" value; done = 1 }; next }
    { print }
    END {
      if (!done) {
        if (!seen) print "[Default Applications]"
        print key "=" value
      }
    }' "$mimeapps" > "$tmp"
  mv -f "$tmp" "$mimeapps"
done

if command -v update-desktop-database >/dev/null 2>&1; then
  update-desktop-database -q "$apps" || true
fi
echo "install-desktop.sh: $entry handles sing-box:// and clash:// links"
