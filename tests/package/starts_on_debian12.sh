#!/bin/bash
# The package on a minimal Debian 12 (bookworm) root made with mmdebstrap from Debian's archive, as an
# administrator installs it: apt-get install ./vexooffice_*.deb --no-install-recommends. Then the
# program starts there under X (Xvfb here, the program in the root, in a network namespace of its own so
# its listeners meet nobody's) and its first-user card takes a first user typed on the keyboard: the card
# appeared, and the user database, the SQLite driver and the windowing work.
# Usage: starts_on_debian12.sh <folder holding the package>   (run as root)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [[ ${1:-} == --in-root ]]; then
    # Called by mmdebstrap once the base is set up: $2 is the new root, mounts and package lists are in place.
    root=$2
    cp "$VEXO_DEB" "$root/tmp/"
    chroot "$root" apt-get install -y -q --no-install-recommends "/tmp/$(basename "$VEXO_DEB")"

    exec 9>/tmp/vexo-single-instance-port.lock
    flock 9
    mkdir -p "$root/tmp/.X11-unix" "$root/tmp/runtime"
    chmod 700 "$root/tmp/runtime"
    unshare --net --mount sh -c 'ip link set lo up && mount --bind /tmp/.X11-unix "$0/tmp/.X11-unix" &&
        exec chroot "$0" env -i HOME=/root LANG=C.UTF-8 PATH=/usr/sbin:/usr/bin:/sbin:/bin \
            DISPLAY="$1" XDG_RUNTIME_DIR=/tmp/runtime vexooffice' "$root" "$DISPLAY" \
        >"$VEXO_WORK/program.log" 2>&1 &
    program=$!
    users="$root/root/.local/share/Vexooffice/vexooffice_users.db"
    finish() {
        local status=$?
        kill "$program" 2>/dev/null || true
        wait "$program" 2>/dev/null || true
        if [[ $status -ne 0 ]]; then
            echo "== the program's output"
            cat "$VEXO_WORK/program.log"
            echo "== its log"
            sqlite3 "$root/root/.local/share/Vexooffice/vexooffice_logs.db" 'SELECT * FROM logs' 2>&1 || true
        fi
    }
    trap finish EXIT

    # The card comes once the user database is open.
    for ((i = 0; i < 120; i++)); do
        kill -0 "$program" 2>/dev/null || { echo "the program ended at start"; exit 1; }
        sqlite3 "$users" 'SELECT count(*) FROM users' >/dev/null 2>&1 && break
        sleep 0.5
    done
    sqlite3 "$users" 'SELECT count(*) FROM users' >/dev/null || { echo "no user database after 60 s"; exit 1; }
    window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Vexooffice$' | head -n 1) ||
        { echo "no window named Vexooffice within 60 s"; exit 1; }
    sleep 1
    xdotool windowfocus --sync "$window"
    # The first-user card: name, password, the password again, Enter. Tab passes each password's eye
    # button on its way to the next field.
    xdotool type --delay 20 'Empfang'
    xdotool key Tab
    xdotool type --delay 20 'Praxis-2026'
    xdotool key Tab Tab
    xdotool type --delay 20 'Praxis-2026'
    xdotool key Return
    for ((i = 0; i < 60; i++)); do
        [[ $(sqlite3 "$users" "SELECT count(*) FROM users WHERE username = 'Empfang'") == 1 ]] && {
            echo "the first-user card took the first user"
            exit 0
        }
        sleep 0.5
    done
    echo "the first-user card did not take a user within 30 s"
    exit 1
fi

skip() {
    if [[ ${CI:-} == true ]]; then
        echo "FAILED: $* (under CI the test must run)"
        exit 1
    fi
    echo "SKIPPED: $*"
    exit 77
}
debs=("$1"/vexooffice_*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || { echo "expected exactly one package in $1: ${debs[*]}"; exit 1; }
[[ $(id -u) -eq 0 ]] || skip "mmdebstrap and chroot need root"
for tool in mmdebstrap Xvfb xdotool sqlite3 unshare ip flock; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/setup-deps)"
done
timeout 20 bash -c 'exec 3<>/dev/tcp/deb.debian.org/80' 2>/dev/null || skip "deb.debian.org is not reachable"

export VEXO_DEB
VEXO_DEB=$(realpath "${debs[0]}")
export VEXO_WORK
VEXO_WORK=$(mktemp -d)
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$VEXO_WORK/display" 2>"$VEXO_WORK/xvfb.log" &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$VEXO_WORK"' EXIT
for ((i = 0; i < 100; i++)); do
    [[ -s $VEXO_WORK/display ]] && break
    sleep 0.1
done
[[ -s $VEXO_WORK/display ]] || { cat "$VEXO_WORK/xvfb.log"; echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$(head -n 1 "$VEXO_WORK/display")"

# The same suites as an up-to-date Debian 12, against which the package was built.
start=$SECONDS
mmdebstrap --variant=apt --dpkgopt=force-unsafe-io \
    --customize-hook="\"$here/starts_on_debian12.sh\" --in-root \"\$1\"" \
    bookworm /dev/null \
    "deb http://deb.debian.org/debian bookworm main" \
    "deb http://deb.debian.org/debian bookworm-updates main" \
    "deb http://deb.debian.org/debian-security bookworm-security main"
echo "root made, package installed and program started in $((SECONDS - start)) s"
