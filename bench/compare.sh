#!/bin/bash
# Moodbackdrop next to three root-window picture setters (feh, xwallpaper, hsetroot) on a
# private 3840 x 2160 Xvfb screen, and against its own targets. Run by hand, never by ctest:
#
#   bench/compare.sh [--runs N] [--chart FILE] [--keeper-seconds S] [--no-install] [--report-only]
#
# It installs what it needs (Debian packages), builds the program and bench_paint into
# $BUILD_DIR (default build/) and its helpers (bench/compare/) into $BUILD_DIR/compare-tools,
# makes the test pictures, then measures, round after round:
#   1. start-up: from starting the process to the first correct frame on the screen, and the
#      process's peak resident size, for a 1 x 1 picture tiled and a 6000 x 4000 and a
#      12000 x 8000 JPEG stretched;
#   2. from the settings dialog's OK to the new backdrop on the screen, same pictures;
#   3. the keeper's CPU time over S seconds (default 60) of idle running, scaled to an hour;
#   4. PaintBackdrop alone, from bench_paint, as ratios to one plain fill;
#   5. start-up and peak memory again with the screen split into two 1920 x 2160 RandR
#      monitors, the 6000 x 4000 JPEG stretched on each (ours, feh and xwallpaper).
# It prints a table of medians and ratios and draws a bar chart (default bench/compare.png).
# Raw figures stay in $BUILD_DIR/compare-results/; --report-only prints the table and draws
# the chart again from them without measuring.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
runs=7
chart="$here/compare.png"
keeper_seconds=60
install=1
measure=1
while [ $# -gt 0 ]; do
    case "$1" in
        --runs) runs="$2"; shift 2 ;;
        --chart) chart="$2"; shift 2 ;;
        --keeper-seconds) keeper_seconds="$2"; shift 2 ;;
        --no-install) install=0; shift ;;
        --report-only) measure=0; install=0; shift ;;
        *) echo "usage: $0 [--runs N] [--chart FILE] [--keeper-seconds S] [--no-install] [--report-only]" >&2; exit 2 ;;
    esac
done
[ "$runs" -ge 5 ] || { echo "compare.sh: at least 5 runs" >&2; exit 2; }
case "$chart" in /*) ;; *) chart="$PWD/$chart" ;; esac

build="${BUILD_DIR:-build}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac

# ---------------------------------------------------------------------------------------
# Set-up: packages, builds, pictures, the X screen.

if [ "$install" = 1 ]; then
    "$root/scripts/install-deps.sh" test
    missing=""
    for p in feh xwallpaper hsetroot xvfb gnuplot-nox; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
    done
    if [ -n "$missing" ]; then
        sudo=""
        [ "$(id -u)" -ne 0 ] && sudo="sudo"
        $sudo apt-get update
        # shellcheck disable=SC2086
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends $missing
    fi
fi

results="$build/compare-results"
width=3840
height=2160
if [ "$measure" = 1 ]; then
echo "== building into $build"
BUILD_DIR="$build" CMAKE_FLAGS=-DBUILD_TESTING=ON BUILD_TARGET=moodbackdrop "$root/scripts/build.sh" >/dev/null
BUILD_DIR="$build" CMAKE_FLAGS=-DBUILD_TESTING=ON BUILD_TARGET=bench_paint "$root/scripts/build.sh" >/dev/null
tools="$build/compare-tools"
cmake -S "$here/compare" -B "$tools" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$tools" --parallel "$(nproc)" >/dev/null
program="$build/src/main/moodbackdrop"
probe="$tools/cmp_probe"

rm -rf "$results"
mkdir -p "$results"
pictures="$build/compare-pictures"
"$tools/cmp_pictures" make "$pictures"
tile="$pictures/tile-1x1.png"
photo_b="$pictures/photo-6000x4000.jpg"
photo_c="$pictures/photo-12000x8000.jpg"

work="$(mktemp -d)"
xvfb_pid=""
hold_pid=""
cleanup() {
    for pid in $hold_pid $xvfb_pid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

# No window manager: the setters draw on the root window and need none, and the backdrop
# covers the screen without one. One set-up for all.
Xvfb -displayfd 3 -screen 0 "${width}x${height}x24" -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
[ -s "$work/display" ] || { echo "compare.sh: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
display=":$(head -n1 "$work/display")"

# Every program runs with the same small, fresh environment.
mkdir -p "$work/home" "$work/config/Moodbackdrop"
mkdir -m 700 "$work/run"
run_env=(env -i "PATH=$PATH" "DISPLAY=$display" "HOME=$work/home" "XDG_CONFIG_HOME=$work/config"
         "XDG_RUNTIME_DIR=$work/run" "LANG=C.UTF-8")
store="$work/config/Moodbackdrop/Moodbackdrop.conf"
write_store() { # FileName BackColor DrawMode
    printf '[Settings]\nFileName=%s\nBackColor=%s\nDrawMode=%s\n' "$1" "$2" "$3" >"$store"
}

# The screen is reset to magenta before every run; the dialog runs start from a cyan backdrop.
reset_colour=ff00ff
before_colour=00ffff
before_backcolor=$((255 * 256 + 255 * 65536))
"$tools/cmp_pictures" points "$tile" tile "$width" "$height" 2 "$results/points-a.txt" $reset_colour $before_colour
"$tools/cmp_pictures" points "$photo_b" stretch "$width" "$height" 16 "$results/points-b.txt" $reset_colour $before_colour
"$tools/cmp_pictures" points "$photo_c" stretch "$width" "$height" 16 "$results/points-c.txt" $reset_colour $before_colour
awk '!/^#/ { print $1, $2, 0, 255, 255, 0 }' "$results/points-a.txt" >"$results/points-before.txt"
# Two monitors side by side, each showing the whole picture: a half screen's points, on both halves.
"$tools/cmp_pictures" points "$photo_b" stretch "$((width / 2))" "$height" 16 "$results/points-half.txt" $reset_colour $before_colour
awk -v half="$((width / 2))" '!/^#/ { print; $1 += half; print }' "$results/points-half.txt" >"$results/points-d.txt"

reset_screen() {
    "${run_env[@]}" "$probe" reset "$reset_colour" "$results/points-a.txt"
}

picture_of() { case "$1" in a) echo "$tile" ;; b | d) echo "$photo_b" ;; c) echo "$photo_c" ;; esac; }
mode_of() { case "$1" in a) echo 0 ;; *) echo 1 ;; esac; }

# One start-up run: appends "startup CASE PROGRAM ROUND frame_ms maxrss_kb status".
startup_run() { # case program round
    local c="$1" who="$2" round="$3" picture line points="$1"
    picture="$(picture_of "$c")"
    local -a command
    case "$who" in
        ours) write_store "$picture" 0 "$(mode_of "$c")"
              command=(--hold-ms 500 --stop -- "$program") ;;
        feh) if [ "$c" = a ]; then command=(-- feh --no-fehbg --bg-tile "$picture")
             else command=(-- feh --no-fehbg --bg-scale "$picture"); fi ;;
        xwallpaper) if [ "$c" = a ]; then command=(-- xwallpaper --tile "$picture")
                    else command=(-- xwallpaper --stretch "$picture"); fi
                    # It paints per RandR output, not per monitor, and Xvfb has one output: on
                    # two monitors it stretches the picture once over both.
                    [ "$c" = d ] && points=b ;;
        # -fill stretches as we do; -full keeps the picture's proportions, with black bars.
        hsetroot) if [ "$c" = a ]; then command=(-- hsetroot -tile "$picture")
                  else command=(-- hsetroot -fill "$picture"); fi ;;
    esac
    reset_screen
    line="$("${run_env[@]}" "$probe" launch --points "$results/points-$points.txt" --timeout-ms 60000 "${command[@]}" \
            2>>"$results/stderr.txt" | tail -n1)" || true
    echo "startup $c $who $round $line" >>"$results/runs.txt"
    [ "$round" = 0 ] || printf '  %-10s (%s) %s\n' "$who" "$c" "$line"
}

# One dialog run: appends "ok CASE ours ROUND ok_ms status".
dialog_run() { # case round
    local c="$1" round="$2" line
    write_store "" "$before_backcolor" "$(mode_of "$c")"
    reset_screen
    line="$("${run_env[@]}" "$probe" dialog --before "$results/points-before.txt" --after "$results/points-$c.txt" \
            --path "$(picture_of "$c")" --timeout-ms 60000 -- "$program" 2>>"$results/stderr.txt" | tail -n1)" || true
    echo "ok $c ours $round $line" >>"$results/runs.txt"
    [ "$round" = 0 ] || printf '  %-10s (%s) %s\n' "ok-dialog" "$c" "$line"
}

cut -d' ' -f1-3 /proc/loadavg >"$results/load-start"
echo "== display $display, ${width}x${height}x24, no window manager; $runs rounds; load average: $(cat "$results/load-start")"
echo "== runs alternate program by program within each round, in an order that rotates from round to"
echo "   round, so that other work on the machine weighs on every program alike (round 0 warms up)"

# The empty Qt window, small and screen-sized, for the memory bound of the tiled case.
for round in $(seq 0 "$runs"); do
    for kind in default screen; do
        arg=()
        [ "$kind" = screen ] && arg=(--screen)
        reset_screen
        line="$("${run_env[@]}" "$probe" launch -- "$tools/cmp_emptywindow" "${arg[@]}" 2>>"$results/stderr.txt" | tail -n1)" || true
        echo "empty $kind qt $round $line" >>"$results/runs.txt"
    done
done

entries=(ours feh xwallpaper hsetroot dialog)
for round in $(seq 0 "$runs"); do
    [ "$round" = 0 ] && echo "== round 0 (warm-up, not counted)" || echo "== round $round"
    for c in a b c; do
        n=${#entries[@]}
        for i in $(seq 0 $((n - 1))); do
            who="${entries[$(((i + round) % n))]}"
            if [ "$who" = dialog ]; then
                dialog_run "$c" "$round"
            else
                startup_run "$c" "$who" "$round"
            fi
        done
    done
done

echo "== two monitors: the screen split into two 1920 x 2160 RandR monitors, (b) stretched on each"
# The server forgets its monitors when it resets, which it does whenever its last client has
# gone: a client stays connected meanwhile.
"${run_env[@]}" "$probe" hold >"$work/held" &
hold_pid=$!
for _ in $(seq 100); do
    [ -s "$work/held" ] && break
    sleep 0.1
done
half="$((width / 2))/$((width * 254 / 1920))x$height/$((height * 254 / 960))" # about 96 dots per inch
"${run_env[@]}" xrandr --setmonitor '*CMP-0' "$half+0+0" screen --setmonitor CMP-1 "$half+$((width / 2))+0" none >/dev/null
"${run_env[@]}" xrandr --listmonitors | grep -q '^Monitors: 2$' || { echo "compare.sh: xrandr did not set two monitors" >&2; exit 1; }
two=(ours feh xwallpaper)
for round in $(seq 0 "$runs"); do
    [ "$round" = 0 ] && echo "== round 0 (warm-up, not counted)" || echo "== round $round"
    for i in 0 1 2; do
        startup_run d "${two[$(((i + round) % 3))]}" "$round"
    done
done
"${run_env[@]}" xrandr --delmonitor CMP-0 --delmonitor CMP-1 >/dev/null
kill "$hold_pid"
wait "$hold_pid" 2>/dev/null || true
hold_pid=""

echo "== keeper: the backdrop idle for $keeper_seconds s (1 x 1 tiled), next to two bare tickers"
# CPU seconds (user + system) a process has used so far.
cpu_of() { awk -v hz="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); print ($12 + $13) / hz }' "/proc/$1/stat"; }
"$tools/cmp_ticker" & bare_pid=$!
"${run_env[@]}" "$tools/cmp_ticker" --qt & qt_pid=$!
sleep 1
bare_start="$(cpu_of $bare_pid)"; qt_start="$(cpu_of $qt_pid)"; tick_start="$(date +%s.%N)"
write_store "$tile" 0 0
reset_screen
line="$("${run_env[@]}" "$probe" launch --points "$results/points-a.txt" --hold-ms 2000 \
        --cpu-ms "$((keeper_seconds * 1000))" --stop -- "$program" 2>>"$results/stderr.txt" | tail -n1)" || true
tick_seconds="$(echo "$(date +%s.%N) - $tick_start" | bc -l)"
bare_cpu="$(echo "$(cpu_of $bare_pid) - $bare_start" | bc -l)"
qt_cpu="$(echo "$(cpu_of $qt_pid) - $qt_start" | bc -l)"
kill $bare_pid $qt_pid
echo "keeper a ours 1 $line" >>"$results/runs.txt"
echo "ticker bare - 1 seconds=$tick_seconds cpu_s=$bare_cpu status=ok" >>"$results/runs.txt"
echo "ticker qt - 1 seconds=$tick_seconds cpu_s=$qt_cpu status=ok" >>"$results/runs.txt"
echo "$keeper_seconds" >"$results/keeper-seconds"
echo "  $line; tickers over $tick_seconds s: bare $bare_cpu CPU s, Qt $qt_cpu CPU s"

echo "== bench_paint"
"$build/bench/bench_paint" | tee "$results/bench_paint.txt"
cut -d' ' -f1-3 /proc/loadavg >"$results/load-end"
echo "== load average at the end: $(cat "$results/load-end")"

else
    [ -s "$results/runs.txt" ] || { echo "compare.sh: no figures in $results to report" >&2; exit 1; }
    runs="$(awk '$1 == "startup" && $4 > max { max = $4 } END { print max + 0 }' "$results/runs.txt")"
    keeper_seconds="$(cat "$results/keeper-seconds")"
fi

# ---------------------------------------------------------------------------------------
# The table and the chart.

echo
awk -v runs="$runs" -v keeper_seconds="$keeper_seconds" -v width="$width" -v height="$height" \
    -v datadir="$results" '
function field(name,   i) {
    for (i = 5; i <= NF; ++i) if (index($i, name "=") == 1) return substr($i, length(name) + 2)
    return ""
}
function median(key,   n, i, j, t, a) {
    n = count[key]
    if (n == 0) return -1
    for (i = 1; i <= n; ++i) a[i] = val[key, i]
    for (i = 2; i <= n; ++i) { t = a[i]; for (j = i - 1; j >= 1 && a[j] > t; --j) a[j + 1] = a[j]; a[j + 1] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
}
function add(key, v) { count[key]++; val[key, count[key]] = v + 0 }
function verdict(ok) { if (!ok) missed++; return ok ? "met" : "MISSED" }
FNR == 1 { file++ }
file == 1 && $4 != 0 {
    st = field("status")
    if (st != "ok") { failures = failures sprintf("  %s %s %s round %s: %s\n", $1, $2, $3, $4, st); next }
    if ($1 == "startup") { add("ms " $2 " " $3, field("frame_ms")); add("kb " $2 " " $3, field("maxrss_kb")) }
    else if ($1 == "ok") add("ok " $2, field("ok_ms"))
    else if ($1 == "empty") add("empty " $2, field("maxrss_kb"))
    else if ($1 == "keeper") keeper = field("cpu_s") + 0
    else if ($1 == "ticker") tick[$2] = field("cpu_s") * 3600 / field("seconds")
}
file == 2 && /^refresh: 1 x 1 tiled/ { tile1 = $NF }
file == 2 && /^refresh: 7 x 5 tiled/ { tile7 = $NF }
file == 2 && /^refresh: 6000 x 4000 jpeg stretched/ { stretch = $NF }
END {
    split("a b c", cases, " ")
    name["a"] = "(a) 1x1 tiled"; name["b"] = "(b) 6000x4000 stretched"; name["c"] = "(c) 12000x8000 stretched"
    short["a"] = "(a) 1x1\\ntiled"; short["b"] = "(b)\\n6000x4000"; short["c"] = "(c)\\n12000x8000"
    split("feh xwallpaper hsetroot", peers, " ")
    printf "Medians of %d runs each on a %d x %d x 24 Xvfb; runs alternated round by round with the order\n", runs, width, height
    printf "rotating, so that load from other work on the machine weighs on every program alike.\n\n"

    printf "1. Start-up to first correct frame (ms)\n"
    printf "%-26s %8s %8s %11s %9s %9s %9s %9s   %s\n", "case", "ours", "feh", "xwallpaper", "hsetroot", "/feh", "/xwallp", "/hsetr", "target: <= 0.8 x fastest peer"
    for (k = 1; k <= 3; ++k) {
        c = cases[k]; ours = median("ms " c " ours"); best = -1
        line = sprintf("%-26s %8.1f", name[c], ours)
        for (p = 1; p <= 3; ++p) { m[p] = median("ms " c " " peers[p]); if (m[p] > 0 && (best < 0 || m[p] < best)) best = m[p] }
        line = line sprintf(" %8.1f %11.1f %9.1f", m[1], m[2], m[3])
        for (p = 1; p <= 3; ++p) line = line sprintf(" %9.2f", m[p] > 0 ? ours / m[p] : 0)
        printf "%s   %.2f x fastest: %s\n", line, ours / best, verdict(ours > 0 && ours <= 0.8 * best)
        startup[c] = ours
        chartms = chartms sprintf("\"%s\" %.1f %.1f %.1f %.1f %.1f\n", short[c], ours, m[1], m[2], m[3], 0.8 * best)
    }

    mib = 1024
    screen_mib = width * height * 4 / 1048576
    empty = median("empty default") / mib; empty_screen = median("empty screen") / mib
    printf "\n2. Peak memory, resident (MiB)\n"
    printf "%-26s %8s %8s %11s %9s %9s %9s %9s   %s\n", "case", "ours", "feh", "xwallpaper", "hsetroot", "/feh", "/xwallp", "/hsetr", "target"
    for (k = 1; k <= 3; ++k) {
        c = cases[k]; ours = median("kb " c " ours") / mib; low = -1
        line = sprintf("%-26s %8.1f", name[c], ours)
        for (p = 1; p <= 3; ++p) { m[p] = median("kb " c " " peers[p]) / mib; if (m[p] > 0 && (low < 0 || m[p] < low)) low = m[p] }
        line = line sprintf(" %8.1f %11.1f %9.1f", m[1], m[2], m[3])
        for (p = 1; p <= 3; ++p) line = line sprintf(" %9.2f", m[p] > 0 ? ours / m[p] : 0)
        if (c == "a") {
            bound = 1.5 * screen_mib + empty
            printf "%s   <= 1.5 x screen image + empty Qt window = %.1f: %s\n", line, bound, verdict(ours <= bound)
            target = bound; ours_a = ours
        } else {
            printf "%s   <= 0.7 x lowest peer: %.2f x: %s\n", line, ours / low, verdict(ours <= 0.7 * low)
            target = 0.7 * low
        }
        chartkb = chartkb sprintf("\"%s\" %.1f %.1f %.1f %.1f %.1f\n", short[c], ours, m[1], m[2], m[3], target)
    }
    printf "   screen image %.1f MiB; empty Qt window %.1f MiB (default size), %.1f MiB (screen-sized, frameless)\n", screen_mib, empty, empty_screen
    printf "   (a) bound taken with the default-size empty window; with the screen-sized one it would be %.1f MiB (%s)\n", 1.5 * screen_mib + empty_screen, ours_a <= 1.5 * screen_mib + empty_screen ? "met" : "missed"

    printf "\n3. OK in the settings dialog to the new backdrop on the screen (ms)\n"
    printf "%-26s %8s %12s %8s   %s\n", "case", "OK", "our start-up", "ratio", "target: <= 0.5 x our start-up"
    for (k = 1; k <= 3; ++k) {
        c = cases[k]; ok = median("ok " c)
        printf "%-26s %8.1f %12.1f %8.2f   %s\n", name[c], ok, startup[c], ok / startup[c], verdict(ok > 0 && ok <= 0.5 * startup[c])
        chartok = chartok sprintf("\"%s\" %.1f %.1f %.1f\n", short[c], startup[c], ok, 0.5 * startup[c])
    }

    perhour = keeper >= 0 && keeper != "" ? keeper * 3600 / keeper_seconds : -1
    printf "\n4. Keeper, idle: %.4f CPU s in %d s = %.2f CPU s per hour   target <= 2: %s\n", keeper, keeper_seconds, perhour, verdict(perhour >= 0 && perhour <= 2)
    if ("bare" in tick)
        printf "   the floor here, waking 20 times a second and doing nothing: %.2f CPU s per hour from poll(), %.2f from a QTimer in the Qt event loop (ours / Qt: %.2f)\n", tick["bare"], tick["qt"], perhour / tick["qt"]

    printf "\n5. PaintBackdrop alone (bench_paint), ratio to one plain fill of the screen\n"
    printf "   1x1 tiled on 7680x4320: %.2f   7x5 tiled on 7680x4320: %.2f   target <= 3: %s\n", tile1, tile7, verdict(tile1 != "" && tile7 != "" && tile1 <= 3 && tile7 <= 3)
    printf "   6000x4000 JPEG stretched to 3840x2160: %.2f (no target)\n", stretch

    if (count["ms d ours"] > 0) {
        printf "\n6. Two monitors, two 1920 x 2160 RandR monitors side by side: (b) stretched on each (no target)\n"
        printf "%-26s %8s %8s %11s %9s %9s\n", "", "ours", "feh", "xwallpaper*", "/feh", "/xwallp"
        ms_ours = median("ms d ours"); ms_feh = median("ms d feh"); ms_xw = median("ms d xwallpaper")
        kb_ours = median("kb d ours") / mib; kb_feh = median("kb d feh") / mib; kb_xw = median("kb d xwallpaper") / mib
        printf "%-26s %8.1f %8.1f %11.1f %9.2f %9.2f   one screen (b): ours %.1f\n", "start-up, first frame (ms)", ms_ours, ms_feh, ms_xw, ms_ours / ms_feh, ms_ours / ms_xw, startup["b"]
        printf "%-26s %8.1f %8.1f %11.1f %9.2f %9.2f   one screen (b): ours %.1f\n", "peak memory (MiB)", kb_ours, kb_feh, kb_xw, kb_ours / kb_feh, kb_ours / kb_xw, median("kb b ours") / mib
        printf "   * xwallpaper paints per RandR output, not per monitor, and Xvfb has one output: it stretches the picture once over both\n"
        chartms = chartms sprintf("\"(d)\\n2 monitors\" %.1f %.1f %.1f NaN NaN\n", ms_ours, ms_feh, ms_xw)
        chartkb = chartkb sprintf("\"(d)\\n2 monitors\" %.1f %.1f %.1f NaN NaN\n", kb_ours, kb_feh, kb_xw)
    }

    printf "\n%d target(s) missed.\n", missed
    if (failures != "") printf "\nRuns that failed (left out of the medians):\n%s", failures

    printf "%s", chartms > datadir "/startup.dat"
    printf "%s", chartkb > datadir "/memory.dat"
    printf "%s", chartok > datadir "/ok.dat"
    printf "\"1x1 tiled\" %s 3\n\"7x5 tiled\" %s 3\n", tile1, tile7 > datadir "/paint.dat"
    printf "\"keeper, idle\" %.2f 2 %.2f %.2f\n", perhour, tick["bare"], tick["qt"] > datadir "/keeper.dat"
    printf "stretch=%s\n", stretch > datadir "/extra.txt"
}' "$results/runs.txt" "$results/bench_paint.txt" | tee "$results/table.txt"

stretch="$(sed -n 's/^stretch=//p' "$results/extra.txt")"
gnuplot <<EOF
set terminal pngcairo size 1500,950 font "DejaVu Sans,11"
set output "$chart"
set multiplot layout 2,3 title "Moodbackdrop and three root-window picture setters on a 3840 x 2160 Xvfb: medians of $runs runs (bench/compare.sh)"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set grid ytics
set key top left Left reverse samplen 2 font ",9"
set xtics scale 0 font ",10"

set title "Start-up to first correct frame (ms, log scale)"
set logscale y
set yrange [10:*]
plot "$results/startup.dat" using 2:xtic(1) title "moodbackdrop" lc rgb "#d95f02", \\
     "" using 3 title "feh" lc rgb "#7570b3", "" using 4 title "xwallpaper" lc rgb "#1b9e77", \\
     "" using 5 title "hsetroot" lc rgb "#999999", \\
     "" using 6 title "target: 0.8 x fastest peer" fill pattern 4 border lc rgb "#444444" lc rgb "#444444"
unset logscale y
set yrange [0:*]

set title "Peak resident memory (MiB)\\ntarget: (a) 1.5 screen images + empty Qt window; (b), (c) 0.7 x lowest peer" font ",10"
plot "$results/memory.dat" using 2:xtic(1) title "moodbackdrop" lc rgb "#d95f02", \\
     "" using 3 title "feh" lc rgb "#7570b3", "" using 4 title "xwallpaper" lc rgb "#1b9e77", \\
     "" using 5 title "hsetroot" lc rgb "#999999", \\
     "" using 6 title "target" fill pattern 4 border lc rgb "#444444" lc rgb "#444444"

set title "Moodbackdrop: start-up vs OK in the dialog (ms)" font ",11"
plot "$results/ok.dat" using 2:xtic(1) title "start-up" lc rgb "#d95f02", \\
     "" using 3 title "OK to new backdrop" lc rgb "#e6ab02", \\
     "" using 4 title "target: 0.5 x start-up" fill pattern 4 border lc rgb "#444444" lc rgb "#444444"

set title sprintf("PaintBackdrop / one plain fill (6000x4000 stretched: %s)", "$stretch")
set yrange [0:4]
plot "$results/paint.dat" using 2:xtic(1) title "PaintBackdrop, tiled on 7680x4320" lc rgb "#d95f02", \\
     "" using 3 title "target" fill pattern 4 border lc rgb "#444444" lc rgb "#444444"

set title "Keeper: CPU seconds per hour, idle"
set yrange [0:*]
plot "$results/keeper.dat" using 2:xtic(1) title "moodbackdrop" lc rgb "#d95f02", \\
     "" using 3 title "target" fill pattern 4 border lc rgb "#444444" lc rgb "#444444", \\
     "" using 4 title "bare 20/s wake-up, poll()" lc rgb "#bbbbbb", \\
     "" using 5 title "bare 20/s wake-up, Qt timer" lc rgb "#888888"
unset title
unset border
unset tics
unset key
set yrange [0:1]
set xrange [0:1]
set label 1 "Runs alternate program by program within each round,\\nin an order that rotates from round to round, so that\\nother work on the machine weighs on all alike.\\n\\nLoad average (1, 5, 15 min): $(cat "$results/load-start" 2>/dev/null) at the start,\\n$(cat "$results/load-end" 2>/dev/null) at the end; $(nproc) cores.\\n\\nNo window manager; every program starts with the same\\nfresh environment; the screen is reset to magenta\\nbefore each run.\\n\\n(d): the screen as two 1920 x 2160 RandR monitors, the\\npicture stretched on each; xwallpaper paints per RandR\\noutput, and stretches it once over both; no hsetroot." at 0.02,0.95 left font ",10"
plot NaN notitle
unset multiplot
EOF
echo
echo "chart: $chart; raw figures: $results/"
