#!/usr/bin/env bash
# Builds Lumora (installing its Debian packages when missing) and starts it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
"$here/scripts/build.sh"
"$here/scripts/install-desktop.sh" "$here/build/bin/lumora" >/dev/null || echo "run.sh: the URL handler was not installed" >&2
# --demo: the offline demo (loopback proxy servers and a demo subscription), see scripts/demo.sh.
if [ "${1:-}" = "--demo" ]; then
  shift
  exec "$here/scripts/demo.sh" "$@"
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display found; running Lumora under a virtual display (Xvfb)."
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "$here/build/bin/lumora" "$@"
fi
exec "$here/build/bin/lumora" "$@"
