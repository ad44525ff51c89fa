#!/usr/bin/env bash
# Checks the built packages as a person installing them would meet them: their file lists,
# the desktop entry and AppStream validators, lintian (no error), and the installed program
# started from a scratch root (dpkg -x) under Xvfb until its window shows.
# Usage: scripts/check-package.sh <folder with the .deb files>
#        scripts/check-package.sh --clean-root [<folder with the .deb files>]
#   --clean-root: installs both packages with apt-get into fresh minimal Debian 12 roots made
#   with debootstrap (one with Recommends, one without) and uses them there: the service as its
#   own user, the administration commands, the window under Xvfb with no settings and with the
#   system-wide ones, the sign-in, then the package's life cycle (upgrade, remove, reinstall,
#   purge) as the maintainer scripts leave the unit's links; and in a root booted with
#   systemd-nspawn --boot the unit itself under systemd through every step. Needs root and
#   Debian's mirror; builds the packages first when no folder is given.
set -euo pipefail
if [[ "${1:-}" == "--clean-root" ]]; then
  shift
  exec "$(dirname "$0")/check-package-clean-root.sh" "$@"
fi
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
         ./usr/share/metainfo/com.presentia.Presentia.metainfo.xml ./usr/share/doc/presentia/copyright \
         ./usr/share/doc/presentia/presentia.ini.example ./usr/lib/presentia/modules/libpresentia_scanner.so; do
  grep -qxF "$f" <<<"$client_files" || fail "$f missing from $(basename "$client")"
done
server_files=$(dpkg-deb -c "$server" | awk '{print $6}')
for f in ./usr/bin/presentia-server ./usr/lib/systemd/system/presentia-server.service \
         ./usr/lib/sysusers.d/presentia-server.conf ./etc/presentia-server/presentia-server.conf \
         ./usr/share/man/man8/presentia-server.8.gz ./usr/share/man/man5/presentia-server.conf.5.gz \
         ./usr/share/bash-completion/completions/presentia-server; do
  grep -qxF "$f" <<<"$server_files" || fail "$f missing from $(basename "$server")"
done
for f in ./usr/share/man/man1/presentia.1.gz ./usr/share/man/man1/presentia-signin.1.gz; do
  grep -qxF "$f" <<<"$client_files" || fail "$f missing from $(basename "$client")"
done
dpkg-deb -f "$client" Depends | grep -q libqt6widgets6 || fail "the client's dependencies do not come from its libraries"
for p in libqt6positioning6-plugins geoclue-2.0 pkexec qt6-wayland xdg-desktop-portal xdg-desktop-portal-gnome \
         xdg-desktop-portal-kde xdg-desktop-portal-wlr xdg-desktop-portal-gtk; do
  dpkg-deb -f "$client" Recommends | tr ',|' '\n\n' | grep -qx " *$p *" || fail "the client does not recommend $p"
done
# Whoever installs it reads that it takes screenshots.
dpkg-deb -f "$client" Description | grep -q "takes a screenshot" || fail "the client's description hides the screenshots"
dpkg-deb -e "$server" "$work/server-control"
# The settings file is a conffile: dpkg keeps an administrator's changes on upgrade.
grep -qxF /etc/presentia-server/presentia-server.conf "$work/server-control/conffiles" || fail "the settings file is no conffile"
# Its user is made when the package is configured; the unit's life cycle is the one Debian's
# helpers write: unmasked, enabled (or its state kept), started or restarted; stopped on
# removal; masked when removed, every link and the mask gone on purge.
grep -q "systemd-sysusers.*presentia-server.conf" "$work/server-control/postinst" || fail "postinst makes no user"
for step in "daemon-reload" "deb-systemd-helper unmask 'presentia-server.service'" \
            "deb-systemd-helper --quiet was-enabled 'presentia-server.service'" \
            "deb-systemd-helper enable 'presentia-server.service'" "deb-systemd-helper update-state 'presentia-server.service'" \
            "deb-systemd-invoke \$_action 'presentia-server.service'"; do
  grep -qF "$step" "$work/server-control/postinst" || fail "postinst lacks: $step"
done
grep -q "stop 'presentia-server.service'" "$work/server-control/prerm" || fail "prerm does not stop the service"
for step in "deb-systemd-helper mask 'presentia-server.service'" "deb-systemd-helper purge 'presentia-server.service'" \
            "deb-systemd-helper unmask 'presentia-server.service'"; do
  grep -qF "$step" "$work/server-control/postrm" || fail "postrm lacks: $step"
done
for f in postinst prerm postrm; do sh -n "$work/server-control/$f" || fail "$f is not valid sh"; done

# 2. Validators and lintian.
root="$work/root"
dpkg-deb -x "$client" "$root"
desktop-file-validate "$root/usr/share/applications/presentia.desktop"
appstreamcli validate --no-net "$root/usr/share/metainfo/com.presentia.Presentia.metainfo.xml" >/dev/null
lintian_out=$(lintian --tag-display-limit 0 "$client" "$server" 2>&1 | grep -v 'root privileges' || true)
echo "$lintian_out"
! grep -q '^E:' <<<"$lintian_out" || fail "lintian reports errors"
# The sanitized build's packages are instrumented instead (PRESENTIA_PACKAGE_HARDENED=0).
if [[ "${PRESENTIA_PACKAGE_HARDENED:-1}" == 1 ]]; then
  ! grep -q 'hardening-' <<<"$lintian_out" || fail "the programs are built without Debian's hardening flags"
fi
# The unit's confinement, as systemd rates it (0 is best, 10 worst; "OK" is below 2).
if command -v systemd-analyze >/dev/null; then
  dpkg-deb -x "$server" "$work/server-root"
  unit="$work/server-root/usr/lib/systemd/system/presentia-server.service"
  systemd-analyze security --offline=yes --threshold=20 "$unit" | tail -n 1 | sed 's/^/unit: /'
  systemd-analyze security --offline=yes --threshold=20 "$unit" >/dev/null 2>&1 || fail "the service unit is not confined"
fi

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
# First start with no settings at all: a window explains, standard error keeps its line.
env -u DBUS_SESSION_BUS_ADDRESS -u WAYLAND_DISPLAY DISPLAY="$display" QT_QPA_PLATFORM=xcb HOME="$home" \
  XDG_CONFIG_HOME="$home/config" XDG_CONFIG_DIRS="$home/no-system-settings" XDG_DATA_HOME="$home/share" \
  "$root/usr/bin/presentia" >"$work/first.log" 2>&1 &
app_pid=$!
explained=""
for _ in $(seq 100); do
  if DISPLAY="$display" xwininfo -root -tree 2>/dev/null | grep -q '"Presentia cannot start"'; then explained=yes; break; fi
  kill -0 $app_pid 2>/dev/null || break
  sleep 0.2
done
[[ -n "$explained" ]] || { cat "$work/first.log" >&2; fail "a first start without settings shows no window"; }
grep -q "^presentia: setting attendanceServiceBaseUrl: missing" "$work/first.log" || fail "no settings line on standard error"
kill $app_pid 2>/dev/null || true
wait $app_pid 2>/dev/null || true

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
