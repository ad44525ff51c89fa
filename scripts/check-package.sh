#!/usr/bin/env bash
# Checks the built packages as a person installing them would meet them: their file lists,
# the desktop entry and AppStream validators, lintian (no error), and the installed program
# started from a scratch root (dpkg -x) under Xvfb until its window shows.
# Usage: scripts/check-package.sh <folder with the .deb files>
set -euo pipefail
out=$(cd "${1:?folder with the .deb files}" && pwd)
client=$(ls "$out"/presentia_*.deb)
server=$(ls "$out"/presentia-server_*.deb)
work=$(mktemp -d)
trap 'kill ${app_pid:-} ${xvfb_pid:-} 2>/dev/null || true; rm -rf "$work"' EXIT
fail() { echo "package check: $*" >&2; exit 1; }

# 1. What each package holds.
client_files=$(dpkg-deb -c "$client" | awk '{print $6}')
for f in ./usr/bin/presentia ./usr/bin/presentia-signin ./usr/share/applications/presentia.desktop \
         ./usr/share/icons/hicolor/scalable/apps/presentia.svg ./usr/share/icons/hicolor/256x256/apps/presentia.png \
         ./usr/share/metainfo/com.presentia.Presentia.metainfo.xml ./usr/share/doc/presentia/copyright; do
  grep -qxF "$f" <<<"$client_files" || fail "$f missing from $(basename "$client")"
done
server_files=$(dpkg-deb -c "$server" | awk '{print $6}')
for f in ./usr/bin/presentia-server ./usr/lib/systemd/system/presentia-server.service; do
  grep -qxF "$f" <<<"$server_files" || fail "$f missing from $(basename "$server")"
done
dpkg-deb -f "$client" Depends | grep -q libqt6widgets6 || fail "the client's dependencies do not come from its libraries"
# Installed, not enabled: no maintainer script turns the unit on.
dpkg-deb -e "$server" "$work/server-control"
[[ ! -e "$work/server-control/postinst" ]] || ! grep -q enable "$work/server-control/postinst" || fail "the service is enabled on install"

# 2. Validators and lintian.
root="$work/root"
dpkg-deb -x "$client" "$root"
desktop-file-validate "$root/usr/share/applications/presentia.desktop"
appstreamcli validate --no-net "$root/usr/share/metainfo/com.presentia.Presentia.metainfo.xml" >/dev/null
lintian_out=$(lintian --tag-display-limit 0 "$client" "$server" 2>&1 | grep -v 'root privileges' || true)
echo "$lintian_out"
! grep -q '^E:' <<<"$lintian_out" || fail "lintian reports errors"

# 3. The installed program, started from the scratch root under Xvfb.
home="$work/home"
mkdir -p "$home/config" "$home/data"
cat >"$home/presentia.ini" <<INI
[General]
attendanceServiceBaseUrl=https://127.0.0.1:9
trackingServiceBaseUrl=https://127.0.0.1:9
updateFeedUrl=https://127.0.0.1:9/appcast.xml
officeLatitude=31.4697
officeLongitude=74.2728
dataDir=$home/data
INI
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [[ -s "$work/display" ]] && break; sleep 0.1; done
[[ -s "$work/display" ]] || fail "Xvfb did not start"
display=":$(head -n1 "$work/display")"
env -u DBUS_SESSION_BUS_ADDRESS -u WAYLAND_DISPLAY DISPLAY="$display" QT_QPA_PLATFORM=xcb HOME="$home" \
  XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/share" PRESENTIA_CONFIG_FILE="$home/presentia.ini" \
  "$root/usr/bin/presentia" >"$work/app.log" 2>&1 &
app_pid=$!
shown=""
for _ in $(seq 100); do
  if DISPLAY="$display" xwininfo -root -tree 2>/dev/null | grep -q '"Presentia"'; then shown=yes; break; fi
  kill -0 $app_pid 2>/dev/null || break
  sleep 0.2
done
if [[ -z "$shown" ]]; then cat "$work/app.log" >&2; fail "the installed program showed no window"; fi
# The menu's launcher finds the window by StartupWMClass.
wm_class=$(sed -n 's/^StartupWMClass=//p' "$root/usr/share/applications/presentia.desktop")
for window in $(DISPLAY="$display" xwininfo -root -tree | awk '/"Presentia"/ {print $1}'); do
  DISPLAY="$display" xprop -id "$window" WM_CLASS >>"$work/wm_class" 2>&1 || true
done
grep -qF "\"$wm_class\"" "$work/wm_class" || fail "no window has the WM_CLASS $wm_class: $(cat "$work/wm_class")"
sleep 1
kill -0 $app_pid 2>/dev/null || { cat "$work/app.log" >&2; fail "the installed program ended"; }
if grep -Eiq "cannot (open|read|load).*(assets|\.svg|\.png)|qt\.svg" "$work/app.log"; then
  cat "$work/app.log" >&2
  fail "the installed program misses pictures"
fi
entry="$home/config/autostart/presentia.desktop"
grep -qxF "Exec=\"$root/usr/bin/presentia\"" "$entry" || fail "the login entry does not start the installed program"
grep -qx "Icon=presentia" "$entry" || fail "the login entry has no icon"
if command -v import >/dev/null; then
  DISPLAY="$display" import -window root "$out/installed-window.png" && echo "screenshot: $out/installed-window.png"
fi
echo "package check passed: $(basename "$client") $(basename "$server")"
