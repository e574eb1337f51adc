#!/usr/bin/env bash
# Builds the Debian package from an existing build tree, installs it, starts the installed
# program as an ordinary user on the offscreen platform, closes it with SIGTERM, and checks
# that it exited cleanly and kept its settings in that user's ~/.config/ventaro/.
# Usage: scripts/test_package.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
user=ventaro-pkgtest

fail() { echo "package test FAILED: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB >/dev/null)
deb="$(ls -t "$build"/ventaro_*_*.deb | head -1)"
[ -f "$deb" ] || fail "no .deb built"
echo "built $(basename "$deb")"
depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
for lib in libqt6widgets6 libqt6network6 libcurl4 fonts-wine; do
  grep -q "$lib" <<<"$depends" || fail "runtime dependency $lib missing"
done
maintainer="$(dpkg-deb -f "$deb" Maintainer)"
echo "Maintainer: $maintainer"
grep -q "Ventaro" <<<"$maintainer" || fail "maintainer does not name the project"
if grep -q "localhost" <<<"$maintainer"; then fail "maintainer names localhost"; fi

$SUDO dpkg -i "$deb" >/dev/null
trap '$SUDO dpkg -r ventaro >/dev/null 2>&1 || true' EXIT

for f in /usr/bin/ventaro /usr/bin/ventaro-headless /usr/share/applications/ventaro.desktop \
         /usr/share/icons/hicolor/scalable/apps/ventaro.svg \
         /usr/share/icons/hicolor/48x48/apps/ventaro.png \
         /usr/lib/systemd/system/ventaro.service \
         /usr/share/ventaro/ventaro-autostart.desktop \
         /usr/share/doc/ventaro/README.md; do
  [ -e "$f" ] || fail "$f not installed"
done
# What `ventaro --headless` runs links no Qt GUI library.
if readelf -d /usr/bin/ventaro-headless | grep -qE 'libQt6(Gui|Widgets)'; then
  fail "/usr/bin/ventaro-headless links a Qt GUI library"
fi
desktop-file-validate /usr/share/applications/ventaro.desktop
desktop-file-validate /usr/share/ventaro/ventaro-autostart.desktop
grep -q '^Exec=ventaro --start$' /usr/share/ventaro/ventaro-autostart.desktop ||
  fail "autostart entry does not start automatic operation"
grep -q '^ExecStart=/usr/bin/ventaro --headless --config /var/lib/ventaro$' \
  /usr/lib/systemd/system/ventaro.service || fail "service runs something else"
# Installed, never enabled by the package.
[ ! -e /etc/systemd/system/multi-user.target.wants/ventaro.service ] ||
  fail "service enabled by the package"
if command -v systemd-analyze >/dev/null; then
  # It only warns about unknown keys and bad values, so any output counts as a failure.
  verify="$(systemd-analyze verify /usr/lib/systemd/system/ventaro.service 2>&1)" ||
    fail "systemd-analyze verify rejects the service: $verify"
  [ -z "$verify" ] || fail "systemd-analyze verify: $verify"
  echo "systemd-analyze verify: ventaro.service accepted"
  # The unit's sandbox as systemd rates it (0 best, 10 worst); 3.4 before the system-call
  # filter, the memory rule and the private /proc, mounts and IPC.
  exposure="$(systemd-analyze security --offline=true /usr/lib/systemd/system/ventaro.service \
    2>/dev/null | sed -n 's/.*Overall exposure level for ventaro.service: \([0-9.]*\).*/\1/p')"
  [ -n "$exposure" ] || fail "systemd-analyze security printed no exposure level"
  awk -v e="$exposure" 'BEGIN { exit !(e < 3.4) }' || fail "exposure $exposure, not below 3.4"
  echo "systemd-analyze security: exposure level $exposure"
else
  echo "systemd-analyze not available: service file not verified"
fi

id "$user" >/dev/null 2>&1 || $SUDO useradd -m "$user"
home="$(getent passwd "$user" | cut -d: -f6)"
$SUDO rm -rf "$home/.config/ventaro"
log="$(mktemp)"
$SUDO runuser -u "$user" -- env -i HOME="$home" PATH=/usr/bin:/bin QT_QPA_PLATFORM=offscreen \
  /usr/bin/ventaro >"$log" 2>&1 &
pid=$!
sleep 4
kill -0 "$pid" 2>/dev/null || fail "program ended on its own: $(cat "$log")"
$SUDO pkill -TERM -u "$user" -x ventaro
rc=0; wait "$pid" || rc=$?
[ "$rc" -eq 0 ] || fail "exit code $rc: $(cat "$log")"
if grep -qiE 'error|critical|cannot|failed' "$log"; then fail "errors on start: $(cat "$log")"; fi
ini="$home/.config/ventaro/ventaro.ini"
$SUDO test -f "$ini" || fail "settings not written to $ini"
owner="$($SUDO stat -c %U "$ini")"
[ "$owner" = "$user" ] || fail "settings owned by $owner"
$SUDO grep -q '^\[Settings\]' "$ini" || fail "settings file has no [Settings] section"

# The service's command line inside its memory rule and system-call filter (applied without
# systemd by scripts/sandboxed.py): a Tasmota run with a broker that is not there and no
# adapter keeps running until SIGTERM, which ends it cleanly with the settings saved.
state="$($SUDO runuser -u "$user" -- mktemp -d)"
$SUDO runuser -u "$user" -- sh -c "printf '%s\n' '[Ports]' 'COM1=$state/no-such-port' '' \
  '[Settings]' 'Relais1=1' 'COMPin1=0' 'Last1=1000' 'Last2=2000' 'Tasmota=1' 'Powerfox=0' \
  'Broker=127.0.0.1' 'MQTTPort=1' 'Topic=tele/meter/SENSOR' > '$state/ventaro.ini'"
$SUDO install -m 0755 scripts/sandboxed.py "$state/sandboxed.py"
$SUDO runuser -u "$user" -- env -i HOME="$home" PATH=/usr/bin:/bin \
  python3 "$state/sandboxed.py" /usr/bin/ventaro --headless --config "$state" >"$log" 2>&1 &
pid=$!
sleep 4
if ! kill -0 "$pid" 2>/dev/null; then
  rc=0; wait "$pid" || rc=$?
  [ "$rc" -eq 77 ] || fail "sandboxed service ended on its own ($rc): $(cat "$log")"
  echo "sandbox not checked: $(cat "$log")"
else
  $SUDO pkill -TERM -u "$user" -x ventaro
  rc=0; wait "$pid" || rc=$?
  [ "$rc" -eq 0 ] || fail "sandboxed service: exit code $rc: $(cat "$log")"
  grep -q "automatic operation started" "$log" || fail "sandboxed service did not run: $(cat "$log")"
  grep -q "settings saved to $state/ventaro.ini" "$log" ||
    fail "sandboxed service did not save: $(cat "$log")"
  echo "sandboxed service: ran inside MemoryDenyWriteExecute and @system-service, stopped cleanly"
fi
$SUDO rm -rf "$state"

echo "package test passed: installed, started as $user, closed cleanly, settings in $ini"
