#!/usr/bin/env bash
# Builds Lumora and runs the whole test suite. Extra arguments go to ctest (e.g. -L unit).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
"$here/scripts/build.sh"
cd "$here/build"
exec ctest --output-on-failure --no-tests=error -j2 "$@"
