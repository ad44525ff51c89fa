#!/usr/bin/env bash
# Runs Presentia for real on this machine: the reference service on loopback (seeded),
# then the desktop window pointed at it. Without a display the window runs under Xvfb and
# a screenshot of it is saved.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PRESENTIA_BUILD_DIR:-$root/build}
data=${PRESENTIA_RUN_DIR:-$HOME/.local/share/presentia-demo}
mkdir -p "$data/service" "$data/client"

"$root/scripts/install-deps.sh" --run
"$root/scripts/build.sh" --target presentia presentia-signin presentia-server

service_out=$("$root/scripts/reference-service.sh" start "$data/service")
echo "$service_out"
base_url=$(sed -n 's/^BASE_URL=//p' <<<"$service_out")
ca_file=$(sed -n 's/^CA_FILE=//p' <<<"$service_out")
unique_id=$(sed -n 's/^UNIQUE_ID=//p' <<<"$service_out")
console_url=$(sed -n 's/^CONSOLE_URL=//p' <<<"$service_out")
console_email=$(sed -n 's/^CONSOLE_EMAIL=//p' <<<"$service_out")
console_password=$(sed -n 's/^CONSOLE_PASSWORD=//p' <<<"$service_out")

# Releases published on the service (publish-release) are offered to the window, which
# checks them with the service's signing key.
update_key=$("${PRESENTIA_SERVER_BIN:-$build/server/presentia-server}" release-key --data "$data/service" \
  | sed -n 's/^updatePublicKey=//p')

# One pairing key per installation, shared by the desktop and the phone layout.
[[ -f "$data/pairing.key" ]] || (umask 077; openssl rand -base64 32 >"$data/pairing.key")

cat >"$data/presentia.ini" <<INI
[General]
attendanceServiceBaseUrl=$base_url
trackingServiceBaseUrl=$base_url
updateFeedUrl=$base_url/appcast.xml
updatePublicKey=$update_key
officeLatitude=31.4697
officeLongitude=74.2728
caFile=$ca_file
dataDir=$data/client
nmeaLogFile=$root/scripts/demo-office.nmea
INI
export PRESENTIA_CONFIG_FILE="$data/presentia.ini"
export PRESENTIA_PAIRING_KEY=$(cat "$data/pairing.key")

# This machine has no GPS: positions replay from scripts/demo-office.nmea, at the demo office.
# The demo employee is signed in here, as the window's sign-in would do, so the attendance
# page and the activity reporting start at once. PRESENTIA_NO_SIGNIN=1 starts the window
# signed out instead: the demo client's local data (a session from an earlier run with it)
# is cleared, and the person signs in on the settings page with the ID printed below.
if [[ -n "${PRESENTIA_NO_SIGNIN:-}" ]]; then
  rm -rf "$data/client"
  mkdir -p "$data/client"
else
  printf '%s\n' "$unique_id" | "$build/app/presentia-signin"
fi
echo
echo "The demo employee's unique ID: $unique_id"
if [[ -n "$console_url" && -n "$console_password" ]]; then
  echo "The office console: $console_url (a browser on this machine; the certificate is the"
  echo "  service's own CA, $ca_file). Sign in as $console_email with the password $console_password"
fi
if [[ -n "${PRESENTIA_NO_SIGNIN:-}" ]]; then
  echo "The window starts signed out: type this ID into \"Enter Your Unique Id\" and press Login."
fi
echo

if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
  exec "$build/app/presentia"
fi

display=:${PRESENTIA_XVFB_DISPLAY:-77}
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
"$build/app/presentia" &
app_pid=$!
trap 'kill $app_pid 2>/dev/null || true; kill $xvfb_pid 2>/dev/null || true' EXIT
sleep "${PRESENTIA_SCREENSHOT_DELAY:-6}"
shot="$data/presentia-window.png"
import -window root "$shot"
echo "No display here: the window runs under Xvfb ($DISPLAY); screenshot saved to $shot"
echo "Press Ctrl+C to stop."
wait $app_pid
