#!/usr/bin/env bash
# The offline demo: proxy servers from Debian (microsocks, tinyproxy, ss-server), a web
# server and a subscription server, all on 127.0.0.1, then Lumora with a fresh profile folder.
#   scripts/demo.sh            start everything and Lumora (under Xvfb without a display)
#   scripts/demo.sh --no-app   start the servers only, until Ctrl-C
# LUMORA_BUILD_DIR names another build folder than build/ (run.sh builds build/ first).
# Everything started here stops when the script ends.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
app=yes
if [ "${1:-}" = "--no-app" ]; then
  app=no
  shift
fi

for tool in microsocks tinyproxy ss-server python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "demo: $tool is missing; run scripts/setup.sh (it installs scripts/packages.txt)." >&2
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/lumora-demo.XXXXXX")
pids=()
app_pid=
cleanup() {
  local pid
  # The app runs in its own process group (Xvfb, the core and its service included).
  if [ -n "$app_pid" ]; then
    kill -- "-$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
  fi
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Free loopback ports, taken from the kernel at once.
read -r web_port sub_port socks_port http_port ss_port dead_port service_port < <(python3 - <<'PY'
import socket
held = []
for _ in range(7):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    held.append(s)
print(" ".join(str(s.getsockname()[1]) for s in held))
PY
)

wait_port() {
  local port=$1 name=$2
  for _ in $(seq 50); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      return 0
    fi
    sleep 0.1
  done
  echo "demo: $name did not start; its log:" >&2
  cat "$work/$name.log" >&2 || true
  exit 1
}

# Each node's server connects out from its own loopback address, so the web page can name it.
ss_password=lumora-demo
microsocks -i 127.0.0.1 -p "$socks_port" -b 127.0.0.2 >"$work/microsocks.log" 2>&1 &
pids+=($!)
cat >"$work/tinyproxy.conf" <<CONF
Port $http_port
Listen 127.0.0.1
Bind 127.0.0.3
Allow 127.0.0.1
Timeout 600
MaxClients 100
LogLevel Info
CONF
tinyproxy -d -c "$work/tinyproxy.conf" >"$work/tinyproxy.log" 2>&1 &
pids+=($!)
ss-server -s 127.0.0.1 -p "$ss_port" -k "$ss_password" -m chacha20-ietf-poly1305 -b 127.0.0.4 -d 127.0.0.1 \
  >"$work/ss-server.log" 2>&1 &
pids+=($!)

carriers='{"127.0.0.2": "node demo-socks5 (microsocks)", "127.0.0.3": "node demo-http (tinyproxy)", "127.0.0.4": "node demo-shadowsocks (ss-server)"}'
python3 "$here/scripts/demo/server.py" web "$web_port" "$carriers" >"$work/web.log" 2>&1 &
pids+=($!)

cat >"$work/demo.yaml" <<YAML
proxies:
  - {name: demo-socks5, type: socks5, server: 127.0.0.1, port: $socks_port}
  - {name: demo-http, type: http, server: 127.0.0.1, port: $http_port}
  - {name: demo-shadowsocks, type: ss, server: 127.0.0.1, port: $ss_port, cipher: chacha20-ietf-poly1305, password: $ss_password}
  - {name: demo-offline, type: socks5, server: 127.0.0.1, port: $dead_port}
YAML
python3 "$here/scripts/demo/server.py" subscription "$sub_port" "$work/demo.yaml" >"$work/subscription.log" 2>&1 &
pids+=($!)

# The version the demo service announces: the one being built, so no update is offered.
version=$(sed -n 's/^set(LUMORA_VERSION_FULL "\([0-9.]*\).*/\1/p' "$here/CMakeLists.txt")
python3 "$here/scripts/demo/server.py" service "$service_port" "http://127.0.0.1:$sub_port/demo.yaml" "${version:-1.0.0}" \
  >"$work/service.log" 2>&1 &
pids+=($!)

wait_port "$socks_port" microsocks
wait_port "$http_port" tinyproxy
wait_port "$ss_port" ss-server
wait_port "$web_port" web
wait_port "$sub_port" subscription
wait_port "$service_port" service

# Lumora's probes (delay tests, location look-ups) go to the demo web server, the service
# and its package indexes to the demo service, and its profiles live in the demo folder.
service="http://127.0.0.1:$service_port"
cat >"$work/settings.json" <<JSON
{
  "packageIndexHost": "$service", "packageMirrorA": "$service", "packageMirrorB": "$service",
  "packageMirrorC": "$service", "serviceHost1": "$service", "serviceHost2": "$service",
  "connectivityProbeUrl": "http://localhost:$web_port/generate_204",
  "ipLocationHostA": "http://127.0.0.1:$web_port",
  "ipLocationHostB": "http://127.0.0.1:$web_port"
}
JSON
export LUMORA_SETTINGS="$work/settings.json"
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"

cat <<TEXT

Lumora demo — everything runs on 127.0.0.1, no internet needed.

  1. Add a subscription and paste this address:

       http://127.0.0.1:$sub_port/demo.yaml

  2. Start the core. The nodes: demo-socks5 (microsocks), demo-http (tinyproxy),
     demo-shadowsocks (ss-server) and demo-offline (nobody listens: its delay test fails).
  3. Test the delays, pick a node, choose the global mode, then ask the demo web server
     which node carried you (a name, not an address: private addresses always go direct):

       curl -x http://127.0.0.1:9111 http://localhost:$web_port/

     Switch the node and ask again. To watch traffic, download 2 GB through it:

       curl -x http://127.0.0.1:9111 -o /dev/null http://localhost:$web_port/bytes/2000000000

  4. The shop (Profiles → Shop) sells demo plans: Pay on "Demo month", then "Payed [Refresh]"
     — the demo service answers "paid" with the demo subscription, which fills the order.

  Server logs: $work
TEXT

if [ "$app" = no ]; then
  echo "  Servers only; Ctrl-C stops them."
  # Waiting on a background sleep lets the traps run at once.
  sleep infinity &
  pids+=($!)
  wait "${pids[-1]}"
fi

lumora="${LUMORA_BUILD_DIR:-$here/build}/bin/lumora"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "demo: no display found; running Lumora under a virtual display (Xvfb)."
  setsid xvfb-run -a -s "-screen 0 1600x1000x24" "$lumora" "$@" &
else
  setsid "$lumora" "$@" &
fi
app_pid=$!
wait "$app_pid"
