#!/usr/bin/env bash
# Installs what is missing, then configures and builds into build/.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
# Paths inside the checkout are hashed relative to it, so every clone shares one cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$here} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=${LUMORA_BUILD_TYPE:-RelWithDebInfo} >/dev/null
cmake --build "$here/build"
