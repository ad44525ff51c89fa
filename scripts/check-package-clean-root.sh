#!/usr/bin/env bash
# The packages on freshly made minimal Debian 12 roots (debootstrap, nothing else), installed
# with apt-get as an administrator would: once with their Recommends, once without. In each root
# it runs the service as its own user, the administration commands, the window under Xvfb (first
# start with no settings, then with the system-wide settings only) and the sign-in, and reports
# every check as "ok" or "FAILED". Exit status 1 when one failed.
# Then the server package on a root booted with systemd-nspawn --boot: the unit under systemd
# through install, reload, a wrong setting, upgrade, remove, reinstall and purge.
# Usage: scripts/check-package-clean-root.sh [<folder with the .deb files>]   (as root; without
# a folder the packages are built first). PRESENTIA_CLEAN_ROOT_ONLY=systemd runs only that part.
# PRESENTIA_CLEAN_ROOT_CACHE: where downloaded Debian packages are kept between runs (default
# <folder>/clean-root-cache); the roots themselves are made anew each time.
set -euo pipefail
if [[ -z "${1:-}" ]]; then
  "$(dirname "$0")/package.sh" >/dev/null
  set -- "${PRESENTIA_BUILD_DIR:-$(cd "$(dirname "$0")/.." && pwd)/build}/packages"
fi
out=$(cd "$1" && pwd)
client=$(ls "$out"/presentia_*.deb)
server=$(ls "$out"/presentia-server_*.deb)
[[ $(id -u) -eq 0 ]] || { echo "clean-root check: needs root (debootstrap, chroot)" >&2; exit 2; }
for tool in debootstrap Xvfb xwininfo systemd-nspawn nsenter; do
  command -v "$tool" >/dev/null || { echo "clean-root check: $tool is missing (scripts/install-deps.sh --package)" >&2; exit 2; }
done
# The mirror this machine's apt uses.
mirror=$(sed -n 's/^URIs: *\(http[^ ]*debian\/*\)$/\1/p; s/^deb  *\(http[^ ]*debian\/*\)  *bookworm .*/\1/p' \
  /etc/apt/sources.list /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list 2>/dev/null | head -n1 || true)
mirror=${mirror:-http://deb.debian.org/debian}
cache=${PRESENTIA_CLEAN_ROOT_CACHE:-$out/clean-root-cache}
mkdir -p "$cache"
work=$(mktemp -d /var/tmp/presentia-clean-root.XXXXXX)
mounts=()
pids=()
# The processes running inside one of this run's roots (by their root folder, nothing else).
root_pids() {
  local p
  for p in /proc/[0-9]*; do
    [[ "$(readlink "$p/root" 2>/dev/null)" == "$1"* ]] && echo "${p#/proc/}"
  done
  return 0
}
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in $(root_pids "$work/"); do kill "$pid" 2>/dev/null || true; done
  sleep 0.5
  for m in "${mounts[@]}"; do umount -l "$m" 2>/dev/null || true; done
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
failures=0
ok() { echo "ok: $*"; }
failed() { echo "FAILED: $*"; failures=$((failures + 1)); }
check() { # check "what" command...
  local what=$1
  shift
  if "$@" >>"$work/log" 2>&1; then ok "$what"; else failed "$what"; fi
}
started=$SECONDS

# One X server for every root: they share the loopback network and its abstract X socket.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do [[ -s "$work/display" ]] && break; sleep 0.1; done
[[ -s "$work/display" ]] || { echo "clean-root check: Xvfb did not start" >&2; exit 1; }
display=":$(head -n1 "$work/display")"

echo "== debootstrap --variant=minbase bookworm from $mirror"
debootstrap --variant=minbase --cache-dir="$cache" bookworm "$work/base" "$mirror" >"$work/debootstrap.log" 2>&1 ||
  { tail -n 20 "$work/debootstrap.log"; echo "clean-root check: debootstrap failed" >&2; exit 1; }
echo "   $((SECONDS - started)) s"

in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }
window_titled() { DISPLAY="$display" xwininfo -root -tree 2>/dev/null | grep -q "\"$1\""; }
wait_window() { # wait_window TITLE PID
  for _ in $(seq 150); do
    window_titled "$1" && return 0
    kill -0 "$2" 2>/dev/null || return 1
    sleep 0.2
  done
  return 1
}

run_root() { # run_root NAME APT-OPTION
  local name=$1 recommends=$2
  root="$work/$name"
  echo "== $name: apt-get install $recommends the two packages"
  cp -a "$work/base" "$root"
  # Maintainer scripts and the programs look into /proc.
  mount -t proc proc "$root/proc"
  mounts+=("$root/proc")
  # Nothing starts services in a root without an init; the maintainer scripts must cope.
  printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
  chmod 755 "$root/usr/sbin/policy-rc.d"
  mkdir -p "$root/var/cache/apt/archives"
  cp "$client" "$server" "$root/tmp/"
  local apt_log="$work/$name-apt.log"
  local t=$SECONDS
  if ! { in_root apt-get update && in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y $recommends \
           "/tmp/$(basename "$client")" "/tmp/$(basename "$server")"; } >"$apt_log" 2>&1; then
    tail -n 30 "$apt_log"
    failed "$name: apt-get install"
    return
  fi
  ok "$name: apt-get install ($((SECONDS - t)) s)"

  # What the Recommends bring: location through GeoClue, updates through pkexec.
  local extras="libqt6positioning6-plugins geoclue-2.0 pkexec"
  for p in $extras; do
    if in_root dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      [[ $recommends == "" ]] && ok "$name: $p installed" || failed "$name: $p installed without Recommends"
    else
      [[ $recommends == "" ]] && failed "$name: $p not installed" || ok "$name: $p left out"
    fi
  done

  # The service's own user and data folder.
  check "$name: system user presentia-server" in_root getent passwd presentia-server
  local owner
  owner=$(in_root stat -c '%U %a' /var/lib/presentia-server 2>/dev/null || true)
  [[ "$owner" == "presentia-server 750" ]] && ok "$name: /var/lib/presentia-server is presentia-server's, 750" ||
    failed "$name: /var/lib/presentia-server is '$owner'"

  # Administration as root is refused with the right user named; as that user it works.
  local refusal
  refusal=$(in_root presentia-server seed-demo --data /var/lib/presentia-server 2>&1 >/dev/null || true)
  grep -q "runuser -u presentia-server" <<<"$refusal" && ok "$name: root's admin command refused: $refusal" ||
    failed "$name: root's admin command not refused: $refusal"
  [[ -z $(in_root find /var/lib/presentia-server -not -user presentia-server) ]] &&
    ok "$name: nothing in the data folder belongs to another user" || failed "$name: files of another user in the data folder"
  local unique_id
  unique_id=$(in_root runuser -u presentia-server -- presentia-server seed-demo --data /var/lib/presentia-server 2>>"$work/log" | tail -n1)
  [[ -n "$unique_id" ]] && ok "$name: seed-demo as presentia-server" || failed "$name: seed-demo as presentia-server"

  # The service as the unit starts it: its user, its CA published for everyone, then serve.
  local port=$((20000 + RANDOM % 20000))
  in_root install -d -o presentia-server -g presentia-server -m 0755 /run/presentia-server
  check "$name: init-tls as presentia-server" in_root runuser -u presentia-server -- \
    presentia-server init-tls --data /var/lib/presentia-server
  check "$name: CA published" in_root runuser -u presentia-server -- \
    install -m 0644 /var/lib/presentia-server/tls/ca.pem /run/presentia-server/ca.pem
  chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin runuser -u presentia-server -- sh -c 'umask 027; exec "$@"' sh \
    presentia-server serve --data /var/lib/presentia-server --port "$port" >"$work/$name-server.log" 2>&1 &
  pids+=($!)
  if in_root runuser -u presentia-server -- presentia-server wait-ready --data /var/lib/presentia-server --port "$port" \
       >>"$work/log" 2>&1; then
    local users="" pid
    for pid in $(root_pids "$root"); do
      [[ "$(cat "/proc/$pid/comm" 2>/dev/null)" == presentia-serve* ]] &&
        users+="$(in_root getent passwd "$(stat -c %u "/proc/$pid")" | cut -d: -f1) "
    done
    [[ "$users" == "presentia-server " ]] && ok "$name: service answers on https://127.0.0.1:$port as presentia-server" ||
      failed "$name: service answers, running as '$users'"
  else
    cat "$work/$name-server.log"
    failed "$name: service does not answer"
  fi
  check "$name: a person can read the CA" in_root runuser -u nobody -- cat /run/presentia-server/ca.pem

  # A person's account in the root.
  in_root useradd -m -s /bin/sh employee
  local person=(chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/home/employee USER=employee LANG=C.UTF-8
                DISPLAY="$display" QT_QPA_PLATFORM=xcb runuser -u employee --)

  # First start from the menu with no settings: a window says what to do.
  "${person[@]}" presentia >"$work/$name-first.log" 2>&1 &
  local app=$!
  pids+=($app)
  if wait_window "Presentia cannot start" $app; then
    ok "$name: first start without settings shows \"Presentia cannot start\""
  else
    cat "$work/$name-first.log"
    failed "$name: first start without settings shows no window"
  fi
  grep -q "^presentia: setting attendanceServiceBaseUrl: missing" "$work/$name-first.log" &&
    ok "$name: and says it on standard error" || failed "$name: no line on standard error"
  kill $app 2>/dev/null || true
  wait $app 2>/dev/null || true

  # The company's settings, deployed system-wide by the administrator.
  mkdir -p "$root/etc/xdg/Presentia"
  cat >"$root/etc/xdg/Presentia/presentia.ini" <<INI
[General]
attendanceServiceBaseUrl=https://127.0.0.1:$port
trackingServiceBaseUrl=https://127.0.0.1:$port
updateFeedUrl=https://127.0.0.1:$port/appcast.xml
officeLatitude=31.4697
officeLongitude=74.2728
caFile=/run/presentia-server/ca.pem
INI
  check "$name: example settings shipped" test -s "$root/usr/share/doc/presentia/presentia.ini.example"

  # The sign-in needs a machine id. With neither file it says what is missing instead of asking
  # the service; then with what the root has (only systemd's file when D-Bus is not installed).
  local ids=(/etc/machine-id /var/lib/dbus/machine-id) f said
  for f in "${ids[@]}"; do [[ -e "$root$f" ]] && mv "$root$f" "$root$f.kept"; done
  said=$(printf '%s\n' "$unique_id" | "${person[@]}" presentia-signin 2>&1 || true)
  grep -q "no machine id" <<<"$said" && ok "$name: without a machine id: $said" || failed "$name: without a machine id: $said"
  for f in "${ids[@]}"; do [[ -e "$root$f.kept" ]] && mv "$root$f.kept" "$root$f"; done
  [[ -s "$root/etc/machine-id" || -s "$root/var/lib/dbus/machine-id" ]] || in_root systemd-machine-id-setup >>"$work/log" 2>&1 || true
  if [[ -e "$root/var/lib/dbus/machine-id" ]]; then ok "$name: D-Bus machine id present"
  else ok "$name: only /etc/machine-id (D-Bus's file absent)"; fi
  local signin
  signin=$(printf '%s\n' "$unique_id" | "${person[@]}" presentia-signin 2>&1 || true)
  grep -q "signed in" <<<"$signin" && ok "$name: presentia-signin: $signin" || failed "$name: presentia-signin: $signin"

  # The window with the system-wide settings only, signed in.
  "${person[@]}" presentia >"$work/$name-window.log" 2>&1 &
  app=$!
  pids+=($app)
  if wait_window "Presentia" $app; then
    sleep 3
    if kill -0 $app 2>/dev/null; then ok "$name: window shows and keeps running"; else failed "$name: window ended"; fi
  else
    failed "$name: no window with the system-wide settings"
  fi
  # Signed in, the window reports its version to the service.
  local reported=""
  for _ in $(seq 30); do
    reported=$(in_root runuser -u presentia-server -- presentia-server list employees --data /var/lib/presentia-server 2>&1 || true)
    grep -q "v1\." <<<"$reported" && break
    sleep 1
  done
  grep -q "v1\." <<<"$reported" && ok "$name: the service saw the signed-in window: $(tail -n1 <<<"$reported" | tr '\t' ' ')" ||
    failed "$name: the service saw no version report: $reported"
  grep -iE "no position|location|pkexec" "$work/$name-window.log" | head -n 3 | sed "s/^/   $name log: /" || true
  kill $app 2>/dev/null || true
  wait $app 2>/dev/null || true

  # The life cycle as the maintainer scripts leave it without a running init: the links that
  # deb-systemd-helper makes and removes are what systemd reads at its next start.
  local wants=/etc/systemd/system/multi-user.target.wants/presentia-server.service
  local mask=/etc/systemd/system/presentia-server.service
  [[ -L "$root$wants" ]] && ok "$name: installed: enabled" || failed "$name: installed but not enabled"
  check "$name: upgrade (reinstall of the package)" in_root env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --reinstall "/tmp/$(basename "$server")"
  [[ -L "$root$wants" ]] && ok "$name: upgraded: still enabled" || failed "$name: upgraded: no longer enabled"
  echo "# kept by the administrator" >>"$root/etc/presentia-server/presentia-server.conf"
  check "$name: apt-get remove" in_root env DEBIAN_FRONTEND=noninteractive apt-get remove -y presentia presentia-server
  [[ "$(readlink "$root$mask")" == /dev/null ]] && ok "$name: removed: masked" || failed "$name: removed: not masked"
  check "$name: removed: the settings file stays" grep -q "kept by the administrator" "$root/etc/presentia-server/presentia-server.conf"
  check "$name: reinstall" in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y "/tmp/$(basename "$server")"
  [[ ! -e "$root$mask" && -L "$root$wants" ]] && ok "$name: reinstalled: unmasked and enabled" ||
    failed "$name: reinstalled: mask $(readlink "$root$mask" || echo none), wants link $(readlink "$root$wants" || echo none)"
  # An administrator's disable survives an upgrade; purge removes every link either way.
  check "$name: systemctl disable" in_root systemctl disable presentia-server.service
  check "$name: upgrade after disable" in_root env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --reinstall "/tmp/$(basename "$server")"
  [[ ! -e "$root$wants" ]] && ok "$name: a disabled unit stays disabled on upgrade" || failed "$name: upgrade enabled a disabled unit"
  check "$name: systemctl enable" in_root systemctl enable presentia-server.service
  check "$name: dpkg --purge" in_root dpkg --purge presentia presentia-server
  local left
  left=$(find "$root/etc/systemd/system" -name 'presentia-server*' 2>/dev/null || true)
  [[ -z "$left" ]] && ok "$name: purged: no link or mask left" || failed "$name: purged, left: $left"
  [[ ! -e "$root/etc/presentia-server/presentia-server.conf" ]] && ok "$name: purged: the settings file is gone" ||
    failed "$name: purged: the settings file stays"
  check "$name: the data survives purge" test -d "$root/var/lib/presentia-server/tls"
  for pid in $(root_pids "$root"); do kill "$pid" 2>/dev/null || true; done
}

# The server package on a root booted by systemd-nspawn --boot: the unit under a real systemd
# through install, reload, a failed start, upgrade, remove, reinstall and purge.
run_systemd() {
  local name=systemd
  root="$work/$name"
  echo "== $name: the unit under systemd (systemd-nspawn --boot)"
  command -v systemd-nspawn >/dev/null || { failed "$name: systemd-nspawn is missing (scripts/install-deps.sh --package)"; return; }
  cp -a "$work/base" "$root"
  mount -t proc proc "$root/proc"
  local t=$SECONDS
  if ! { in_root apt-get update && in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
           systemd systemd-sysv dbus; } >"$work/$name-apt.log" 2>&1; then
    umount "$root/proc"
    tail -n 20 "$work/$name-apt.log"
    failed "$name: installing systemd into the root"
    return
  fi
  umount "$root/proc"
  ok "$name: systemd installed in the root ($((SECONDS - t)) s)"
  # Not /tmp: systemd-nspawn mounts a fresh one.
  cp "$server" "$root/var/tmp/"
  local deb="/var/tmp/$(basename "$server")"
  # The host's network is shared: a port of its own, and no console.
  local port=$((20000 + RANDOM % 20000))
  printf 'PRESENTIA_SERVER_PORT=%s\nPRESENTIA_SERVER_CONSOLE_PORT=off\n' "$port" >"$root/etc/default/presentia-server"

  systemd-nspawn --boot --directory="$root" --register=no --keep-unit --machine="presentia-check-$$" \
    --console=passive >"$work/$name-boot.log" 2>&1 &
  local nspawn=$!
  pids+=($nspawn)
  local leader=""
  for _ in $(seq 100); do
    leader=$(cat "/proc/$nspawn/task/$nspawn/children" 2>/dev/null | awk '{print $1}')
    [[ -n "$leader" ]] && break
    sleep 0.1
  done
  [[ -n "$leader" ]] || { cat "$work/$name-boot.log"; failed "$name: systemd-nspawn --boot did not start"; return; }
  inside() { nsenter --target "$leader" --all --root --wd -- env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }
  local state
  state=$(inside timeout 120 systemctl is-system-running --wait 2>&1 || true)
  if [[ "$state" == running || "$state" == degraded ]]; then ok "$name: booted ($state)"; else
    cat "$work/$name-boot.log"; failed "$name: boot ended as '$state'"; return; fi
  unit_is() { # unit_is ACTIVE ENABLED
    local active enabled
    for _ in $(seq 100); do
      active=$(inside systemctl is-active presentia-server.service 2>/dev/null || true)
      enabled=$(inside systemctl is-enabled presentia-server.service 2>/dev/null || true)
      [[ "$active" == "$1" && "$enabled" == "$2" ]] && return 0
      sleep 0.2
    done
    echo "active=$active enabled=$enabled" >>"$work/log"
    return 1
  }
  main_pid() { inside systemctl show -p MainPID --value presentia-server.service; }
  answers() {
    inside runuser -u presentia-server -- presentia-server wait-ready --port "$port" --timeout 20
  }
  journal() { inside journalctl -u presentia-server.service -o cat --no-pager "$@"; }

  check "$name: apt-get install" inside env DEBIAN_FRONTEND=noninteractive apt-get install -y "$deb"
  check "$name: installed: enabled and running" unit_is active enabled
  check "$name: it answers on port $port" answers
  local pid
  pid=$(main_pid)
  [[ "$(inside stat -c %U "/proc/$pid")" == presentia-server ]] && ok "$name: runs as presentia-server" ||
    failed "$name: runs as $(inside stat -c %U "/proc/$pid")"
  serving_logged() { journal -p info | grep -q "^serving https://127.0.0.1:$port with data in /var/lib/presentia-server"; }
  check "$name: journal: info lines without a time stamp of their own" serving_logged
  [[ -z "$(journal -p err)" ]] && ok "$name: journal: no errors" || failed "$name: journal errors: $(journal -p err)"

  check "$name: systemctl reload" inside systemctl reload presentia-server.service
  for _ in $(seq 50); do journal | grep -q "reloaded the TLS certificate" && break; sleep 0.2; done
  journal | grep -q "reloaded the TLS certificate" && [[ "$(main_pid)" == "$pid" ]] &&
    ok "$name: reloaded the certificate in the same process" || failed "$name: reload: $(journal | tail -n 3)"

  # A wrong setting stops the start with one error in the journal.
  echo "PRESENTIA_SERVER_THREADS=1" >>"$root/etc/default/presentia-server"
  inside systemctl restart presentia-server.service >>"$work/log" 2>&1 || true
  local wrong=""
  for _ in $(seq 50); do wrong=$(journal -p err | grep "PRESENTIA_SERVER_THREADS must be" || true); [[ -n "$wrong" ]] && break; sleep 0.2; done
  [[ -n "$wrong" ]] && ok "$name: a wrong setting is an error in the journal: $wrong" || failed "$name: no error for a wrong setting"
  sed -i '/THREADS/d' "$root/etc/default/presentia-server"
  inside systemctl reset-failed presentia-server.service >>"$work/log" 2>&1 || true
  check "$name: started again" inside systemctl restart presentia-server.service
  check "$name: and answers" answers

  pid=$(main_pid)
  check "$name: upgrade (dpkg -i of the package again)" inside env DEBIAN_FRONTEND=noninteractive dpkg -i "$deb"
  check "$name: upgraded: running" unit_is active enabled
  [[ "$(main_pid)" != "$pid" ]] && ok "$name: upgraded: restarted" || failed "$name: upgraded: not restarted"

  check "$name: apt-get remove" inside env DEBIAN_FRONTEND=noninteractive apt-get remove -y presentia-server
  check "$name: removed: stopped and masked" unit_is inactive masked
  check "$name: reinstall" inside env DEBIAN_FRONTEND=noninteractive apt-get install -y "$deb"
  check "$name: reinstalled: unmasked, enabled and running" unit_is active enabled
  check "$name: and answers" answers

  check "$name: apt-get purge" inside env DEBIAN_FRONTEND=noninteractive apt-get purge -y presentia-server
  local left
  left=$(find "$root/etc/systemd/system" -name 'presentia-server*' 2>/dev/null || true)
  [[ -z "$left" ]] && ok "$name: purged: no link or mask left" || failed "$name: purged, left: $left"
  [[ -z "$(inside systemctl list-units --all --no-legend 'presentia-server*' 2>/dev/null)" ]] &&
    ok "$name: purged: systemd knows no such unit" || failed "$name: purged: $(inside systemctl list-units --all --no-legend 'presentia-server*')"
  check "$name: purged: the data stays" test -d "$root/var/lib/presentia-server/tls"

  inside systemctl poweroff >>"$work/log" 2>&1 || true
  for _ in $(seq 100); do kill -0 "$nspawn" 2>/dev/null || break; sleep 0.2; done
  kill "$nspawn" 2>/dev/null || true
}

case "${PRESENTIA_CLEAN_ROOT_ONLY:-}" in
  systemd) run_systemd ;;
  *)
    run_root with-recommends ""
    run_root without-recommends "--no-install-recommends"
    run_systemd
    ;;
esac

echo "== clean-root check: $failures failed, $((SECONDS - started)) s"
[[ $failures -eq 0 ]]
