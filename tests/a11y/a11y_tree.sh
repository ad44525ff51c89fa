#!/usr/bin/env bash
# The program read through the accessibility bus as a screen reader reads it: signed in
# against the reference service on loopback, in a private D-Bus session of its own (the
# session starts the AT-SPI bus when the program asks for it), under its own Xvfb.
#
#   tests/a11y/a11y_tree.sh <build-dir>
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

if [[ -z "${PRESENTIA_A11Y_INNER:-}" ]]; then
  PRESENTIA_A11Y_INNER=1 exec dbus-run-session -- "$0" "$@"
fi

work=$(mktemp -d)
export PRESENTIA_SERVER_BIN="$build/server/presentia-server"
cleanup() {
  "$root/scripts/reference-service.sh" stop "$work/service" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
service_out=$("$root/scripts/reference-service.sh" start "$work/service" "$port")
base_url=$(sed -n 's/^BASE_URL=//p' <<<"$service_out")
ca_file=$(sed -n 's/^CA_FILE=//p' <<<"$service_out")
unique_id=$(sed -n 's/^UNIQUE_ID=//p' <<<"$service_out")

mkdir -p "$work/client"
cat >"$work/presentia.ini" <<INI
[General]
attendanceServiceBaseUrl=$base_url
trackingServiceBaseUrl=$base_url
updateFeedUrl=$base_url/appcast.xml
officeLatitude=31.4697
officeLongitude=74.2728
caFile=$ca_file
dataDir=$work/client
nmeaLogFile=$root/scripts/demo-office.nmea
INI
export PRESENTIA_CONFIG_FILE="$work/presentia.ini"
export PRESENTIA_PAIRING_KEY=$(openssl rand -base64 32)
export XDG_CONFIG_HOME="$work/config"
printf '%s\n' "$unique_id" | "$build/app/presentia-signin" >/dev/null

/usr/bin/python3 "$here/check_tree.py" --program "$build/app/presentia"
