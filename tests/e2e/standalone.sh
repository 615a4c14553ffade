#!/usr/bin/env bash
# Starts the Standalone app on the current X display with an empty HOME, waits until its window shows
# the page (the "Make a song" button's colour on a screenshot of the window), closes it with its close
# button and checks that it ends and leaves no web-view helper behind. The waits allow for a machine
# loaded several times over.
# Usage: standalone.sh <Standalone program> <folder for screenshots>
set -euo pipefail

app=$1
shots=$2
mkdir -p "$shots"
home=$(mktemp -d)
pid=""

cleanup() {
    if [ -n "$pid" ] && kill -0 "$pid" 2> /dev/null; then
        kill "$pid" 2> /dev/null || true
    fi
    rm -rf "$home"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Pixels of the page's primary colour (#f0a43a) in a picture.
primary_pixels() {
    convert "$1" -alpha off -fuzz 3% -transparent '#f0a43a' -alpha extract -negate -format '%[fx:round(mean*w*h)]' info:
}

helpers_of() {
    ps -o pid= --ppid "$1" -o comm= 2> /dev/null | awk '$2 ~ /^quillmere-webvi/ { print $1 }'
}

HOME=$home "$app" > "$home/app.log" 2>&1 &
pid=$!

window=""
for _ in $(seq 1 600); do
    kill -0 "$pid" 2> /dev/null || fail "the app ended at start: $(cat "$home/app.log")"
    window=$(xdotool search --onlyvisible --name '^Quillmere$' 2> /dev/null | head -n 1 || true)
    [ -n "$window" ] && break
    sleep 0.2
done
[ -n "$window" ] || fail "no Quillmere window within 120 s"

shot=$shots/standalone.png
seen=0
for _ in $(seq 1 360); do
    import -window "$window" "$shot" 2> /dev/null || true
    if [ -f "$shot" ] && [ "$(primary_pixels "$shot")" -gt 20000 ]; then
        seen=1
        break
    fi
    sleep 0.5
done
[ "$seen" -eq 1 ] || fail "the window never showed the page; see $shot"
helper=$(helpers_of "$pid")
[ -n "$helper" ] || fail "the page shows but no web-view helper runs under the app"
echo "The page shows in the Standalone window; screenshot $shot"

# The close button sits at the right end of the window's own title bar.
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove --sync $((X + WIDTH - 20)) $((Y + 16)) click 1
for _ in $(seq 1 300); do
    kill -0 "$pid" 2> /dev/null || break
    sleep 0.2
done
kill -0 "$pid" 2> /dev/null && fail "the app did not end within 60 s of its close button"
wait "$pid" || fail "the app ended with status $?"
pid=""

for _ in $(seq 1 300); do
    kill -0 "$helper" 2> /dev/null || break
    sleep 0.2
done
kill -0 "$helper" 2> /dev/null && fail "the web-view helper $helper outlived the app"
echo "The app closed and its web-view helper ended"
