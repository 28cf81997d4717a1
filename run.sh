#!/usr/bin/env bash
# Builds the client and its tools and runs the client once on a small content archive.
#   ./run.sh              runs "Ov2 -nopatch -log" in build/run (60 s at most)
#   ./run.sh -- ARGS      adds switches
# The set-up is ./test.sh's; the build is RelWithDebInfo without tests (build/client). The
# archive pair comes from content/ (Tools/Archive pack); the XDG folders lie inside build/run.
# Headless unless DISPLAY is set (then the splash shows in an X window). Exits with the client's exit code.
set -euo pipefail
cd "$(dirname "$0")"

extra=()
if [ $# -gt 0 ]; then
  if [ "$1" != "--" ]; then
    echo "usage: $0 [-- ARGS]" >&2
    exit 2
  fi
  shift
  extra=("$@")
fi

./test.sh --setup

build=build/client
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOV_TESTS=OFF >/dev/null
cmake --build "$build" --target Ov2 Archive -j "$(nproc)"

run=$PWD/build/run
rm -rf "$run"
mkdir -p "$run/xdg-data/Ov2" "$run/Documents"
"$build/Tools/Archive/Archive" pack content "$run/Ov2.dat" "$run/xdg-data/Ov2/Local.dat" 38569
cp "$build/Game/Main/Ov2" "$run/Ov2"

export XDG_DATA_HOME="$run/xdg-data"
export XDG_DOCUMENTS_DIR="$run/Documents"
# The splash leaves a picture of itself there as it closes.
export OV_SPLASH_PNG="$run/splash.png"
# One client per checkout: runs of other checkouts on this machine keep their own instance lock.
export OV_INSTANCE_TITLE="Ov2-$(printf '%s' "$PWD" | md5sum | cut -c1-12)"
log="$run/xdg-data/Ov2/Ov2.log"

echo "== Ov2 -nopatch -log ${extra[*]:-}"
set +e
(cd "$run" && exec timeout 60 ./Ov2 -nopatch -log "${extra[@]}") &
client=$!
# The log as it grows, until the client has ended.
printed=0
while :; do
  if [ -f "$log" ]; then
    lines=$(wc -l < "$log")
    if [ "$lines" -gt "$printed" ]; then
      tail -n +"$((printed + 1))" "$log" | head -n "$((lines - printed))"
      printed=$lines
    fi
  fi
  kill -0 "$client" 2>/dev/null || break
  sleep 0.2
done
wait "$client"
code=$?
set -e
if [ -f "$log" ]; then
  tail -n +"$((printed + 1))" "$log"
fi

echo "== summary"
echo "exit code: $code$([ "$code" = 124 ] && echo ' (stopped after 60 s)')"
echo "log: $log"
if [ -f "$run/THIRDPARTYSOFTWAREREADME.txt" ]; then
  echo "notice: $run/THIRDPARTYSOFTWAREREADME.txt"
fi
if [ -f "$run/splash.png" ]; then
  echo "splash: $run/splash.png"
else
  echo "splash: none (no download splash was shown)"
fi
exit "$code"
