#!/bin/bash
# The keeper's idle cost with three monitors against one. Runs the program on a private
# 4480 x 1080 Xvfb under openbox (the desktop tests' manager), once with the screen as one
# RandR monitor and once split into three side by side (1920 x 1080, 1280 x 1024, 1280 x 1024),
# and measures its CPU time over an idle stretch, and the X server's and openbox's, round after
# round with the order alternating. Run by hand, never by ctest:
#
#   bench/keeper-idle.sh [--rounds N] [--seconds S] [--program PATH]
#
# Both cases have the same screen and the backdrop covers the same pixels: only the number of
# windows (and of keepers' watches) differs. Before and after every stretch the program must
# show exactly one viewable window per monitor, each covering its monitor. Without --program it
# builds the program into $BUILD_DIR (default build/). Target: three monitors cost at most 1.2 x one.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
rounds=5
seconds=20
program=""
while [ $# -gt 0 ]; do
    case "$1" in
        --rounds) rounds="$2"; shift 2 ;;
        --seconds) seconds="$2"; shift 2 ;;
        --program) program="$2"; shift 2 ;;
        *) echo "usage: $0 [--rounds N] [--seconds S] [--program PATH]" >&2; exit 2 ;;
    esac
done
if [ "$rounds" -lt 1 ] || [ "$seconds" -lt 1 ]; then
    echo "keeper-idle.sh: need rounds >= 1 and seconds >= 1" >&2
    exit 2
fi

missing=""
for p in xvfb openbox x11-xserver-utils x11-utils; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends $missing
fi

if [ -z "$program" ]; then
    build="${BUILD_DIR:-build}"
    case "$build" in /*) ;; *) build="$root/$build" ;; esac
    BUILD_DIR="$build" CMAKE_FLAGS=-DBUILD_TESTING=ON BUILD_TARGET=moodbackdrop "$root/scripts/build.sh" >/dev/null
    program="$build/src/main/moodbackdrop"
fi

work="$(mktemp -d)"
xvfb_pid=""
openbox_pid=""
program_pid=""
cleanup() {
    for pid in $program_pid $openbox_pid $xvfb_pid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 4480x1080x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
[ -s "$work/display" ] || { echo "keeper-idle.sh: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
DISPLAY=":$(head -n1 "$work/display")"
export DISPLAY
openbox --sm-disable >"$work/openbox.log" 2>&1 &
openbox_pid=$!
for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.1
done
# Owning the screen comes a moment before openbox takes on new windows.
sleep 1

mkdir -p "$work/home" "$work/config"
mkdir -m 700 "$work/run"
run_env=(env -i "PATH=$PATH" "DISPLAY=$DISPLAY" "HOME=$work/home" "XDG_CONFIG_HOME=$work/config"
         "XDG_RUNTIME_DIR=$work/run" "LANG=C.UTF-8")

# CPU seconds of every thread of a process so far, from the scheduler's nanosecond counts
# (utime and stime count 10 ms ticks, too coarse for a few hundredths of a second).
cpu_of() { awk '{ ns += $1 } END { printf "%.6f", ns / 1e9 }' /proc/"$1"/task/*/schedstat 2>/dev/null || true; }

# Geometries, as WIDTHxHEIGHT+X+Y and sorted, of the viewable windows of a process that the
# window manager lists as its clients.
windows_of() {
    local id
    for id in $(xprop -root _NET_CLIENT_LIST | sed -n 's/.*# //p' | tr -d ','); do
        xprop -id "$id" _NET_WM_PID | grep -q "= $1\$" || continue
        xwininfo -id "$id" | awk '
            /Absolute upper-left X:/ { x = $NF } /Absolute upper-left Y:/ { y = $NF }
            /Width:/ { w = $NF } /Height:/ { h = $NF } /Map State: IsViewable/ { viewable = 1 }
            END { if (viewable) printf "%sx%s+%s+%s\n", w, h, x, y }'
    done | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//'
}

declare -A monitors=(
    [one]="4480x1080+0+0"
    [three]="1280x1024+1920+0 1280x1024+3200+0 1920x1080+0+0"
)

# The first monitor takes the server's output, replacing its own monitor for it; deleting ours
# brings that one (the whole screen) back.
set_monitors() { # one | three
    local -a args=()
    local name
    for name in $(xrandr --listmonitors | awk '/BENCH-/ { sub(/^[*+]+/, "", $2); print $2 }'); do
        args+=(--delmonitor "$name")
    done
    [ "$1" = three ] && args+=(--setmonitor '*BENCH-0' 1920/508x1080/286+0+0 screen
                               --setmonitor BENCH-1 1280/339x1024/271+1920+0 none
                               --setmonitor BENCH-2 1280/339x1024/271+3200+0 none)
    [ ${#args[@]} -eq 0 ] || xrandr "${args[@]}" >/dev/null
    local want=1
    [ "$1" = three ] && want=3
    xrandr --listmonitors | grep -q "^Monitors: $want\$" || { echo "keeper-idle.sh: xrandr did not set $1 monitor(s)" >&2; exit 1; }
}

# One run: appends "CASE ROUND seconds program_cpu xvfb_cpu openbox_cpu restacks_per_s".
run_case() { # one | three, round
    local c="$1" round="$2" seen="" t0 p0 x0 o0 t1 p1 x1 o1 restacks
    set_monitors "$c"
    "${run_env[@]}" "$program" >>"$work/program.log" 2>&1 &
    program_pid=$!
    for _ in $(seq 200); do
        seen="$(windows_of "$program_pid")"
        [ "$seen" = "${monitors[$c]}" ] && break
        sleep 0.1
    done
    [ "$seen" = "${monitors[$c]}" ] || { echo "keeper-idle.sh: $c: the program shows [$seen], not [${monitors[$c]}]" >&2; exit 1; }
    # Past start-up and the keeper's first lowering.
    sleep 3
    t0="$(date +%s.%N)"; p0="$(cpu_of "$program_pid")"; x0="$(cpu_of "$xvfb_pid")"; o0="$(cpu_of "$openbox_pid")"
    sleep "$seconds"
    t1="$(date +%s.%N)"; p1="$(cpu_of "$program_pid")"; x1="$(cpu_of "$xvfb_pid")"; o1="$(cpu_of "$openbox_pid")"
    seen="$(windows_of "$program_pid")"
    [ "$seen" = "${monitors[$c]}" ] || { echo "keeper-idle.sh: $c: after idling the program shows [$seen]" >&2; exit 1; }
    # Every change of the window stack, over two seconds after the measured stretch.
    restacks="$(timeout 2 xev -root -event substructure 2>/dev/null | grep -c '^ConfigureNotify' || true)"
    kill "$program_pid"
    wait "$program_pid" 2>/dev/null || true
    program_pid=""
    echo "$c $round $(echo "$t1 - $t0" | bc -l) $(echo "$p1 - $p0" | bc -l) $(echo "$x1 - $x0" | bc -l)" \
         "$(echo "$o1 - $o0" | bc -l) $(echo "$restacks / 2" | bc -l)" | tee -a "$work/runs.txt" |
        awk '{ printf "  %-5s program %.4f s CPU in %.1f s = %5.1f s/hour; Xvfb %5.1f, openbox %5.1f s/hour; %.0f restacks/s\n",
                      $1, $4, $3, $4 * 3600 / $3, $5 * 3600 / $3, $6 * 3600 / $3, $7 }'
}

echo "== display $DISPLAY, 4480x1080x24, openbox; $rounds rounds of $seconds s idle; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for round in $(seq 1 "$rounds"); do
    echo "== round $round"
    if [ $((round % 2)) = 1 ]; then order="one three"; else order="three one"; fi
    for c in $order; do
        run_case "$c" "$round"
    done
done
echo "== load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"

echo
awk -v rounds="$rounds" -v seconds="$seconds" '
function median(key,   n, i, j, t, a) {
    n = count[key]
    for (i = 1; i <= n; ++i) a[i] = val[key, i]
    for (i = 2; i <= n; ++i) { t = a[i]; for (j = i - 1; j >= 1 && a[j] > t; --j) a[j + 1] = a[j]; a[j + 1] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
}
function add(key, v) { count[key]++; val[key, count[key]] = v }
{ add("program " $1, $4 * 3600 / $3); add("xvfb " $1, $5 * 3600 / $3); add("openbox " $1, $6 * 3600 / $3); add("restacks " $1, $7) }
END {
    printf "Keeper idle, medians of %d runs of %d s each, CPU s per hour (4480 x 1080 Xvfb, openbox)\n", rounds, seconds
    printf "%-36s %9s %9s %9s %11s\n", "monitors", "program", "Xvfb", "openbox", "restacks/s"
    name["one"] = "one, 4480x1080"; name["three"] = "three, 1920x1080 + 2 x 1280x1024"
    for (k = 1; k <= 2; ++k) {
        c = k == 1 ? "one" : "three"
        printf "%-36s %9.2f %9.2f %9.2f %11.1f\n", name[c], median("program " c), median("xvfb " c), median("openbox " c), median("restacks " c)
    }
    ratio = median("program three") / median("program one")
    printf "ratio three / one (program): %.2f   target <= 1.2: %s\n", ratio, ratio <= 1.2 ? "met" : "MISSED"
}' "$work/runs.txt"
