#!/usr/bin/env bash
# Builds the client and its tools and runs the client once, patching from a loopback stand-in
# content server.
#   ./run.sh              publishes content/ into build/run/server, starts Tools/ContentServer on
#                         127.0.0.1 (a free port) and runs "Ov2 -log -assetsrv 127.0.0.1:PORT" in
#                         build/run (60 s at most): the first run fills the empty archives, a
#                         second finds them up to date
#   ./run.sh --fresh      deletes build/run first
#   ./run.sh --nopatch    the archive pair built directly from content/, "Ov2 -nopatch -log"
#   ./run.sh ... -- ARGS  adds switches
# The set-up is ./test.sh's; the build is RelWithDebInfo without tests (build/client). The XDG
# folders lie inside build/run. Headless unless DISPLAY is set (then the splash shows in an X
# window). Exits with the client's exit code.
# OV_RUN_BUILD names a build folder whose Ov2, Archive and ContentServer are used as they are (no
# set-up, no build); OV_RUN_DIR replaces build/run. The smoke test (cmake/RunSmoke.sh) uses both.
set -euo pipefail
cd "$(dirname "$0")"

fresh=0
nopatch=0
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --fresh) fresh=1; shift ;;
    --nopatch) nopatch=1; shift ;;
    --) shift; extra=("$@"); break ;;
    *) echo "usage: $0 [--fresh] [--nopatch] [-- ARGS]" >&2; exit 2 ;;
  esac
done

if [ -n "${OV_RUN_BUILD:-}" ]; then
  build=$OV_RUN_BUILD
else
  ./test.sh --setup
  build=build/client
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOV_TESTS=OFF >/dev/null
  cmake --build "$build" --target Ov2 Archive ContentServer -j "$(nproc)"
fi

run=${OV_RUN_DIR:-$PWD/build/run}
if [ "$fresh" = 1 ] || [ "$nopatch" = 1 ]; then
  rm -rf "$run"
fi
mkdir -p "$run/xdg-data/Ov2" "$run/Documents"
cp "$build/Game/Main/Ov2" "$run/Ov2"
build_id=$(sed -n 's/^constexpr u32 PROGRAM_BUILD_ID = \([0-9]*\);.*/\1/p' Game/Program/Program.h)
program_id=$(sed -n 's/^constexpr u32 PROGRAM_ID = \([0-9]*\);.*/\1/p' Game/Program/Program.h)
digest=$(sed -n 's/^OV_ASSET_DIGEST:STRING=//p' "$build/CMakeCache.txt")

server_pid=
stop_server() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=
  fi
}
trap stop_server EXIT

args=(-log)
if [ "$nopatch" = 1 ]; then
  "$build/Tools/Archive/Archive" pack content "$run/Ov2.dat" "$run/xdg-data/Ov2/Local.dat" "$build_id"
  args=(-nopatch -log)
else
  # The content server's tree, published again each run (the same bytes when content/ is the same).
  rm -rf "$run/server"
  "$build/Tools/Archive/Archive" publish content "$build_id" "$program_id" "$run/server"
  rm -f "$run/server.port" "$run/server.log"
  "$build/Tools/ContentServer/ContentServer" --root "$run/server" --digest "$digest" --port 0 \
    --port-file "$run/server.port" --log "$run/server.log" --idle-ms 90000 >"$run/server.out" 2>&1 &
  server_pid=$!
  for _ in $(seq 100); do
    [ -s "$run/server.port" ] && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.05
  done
  if [ ! -s "$run/server.port" ]; then
    echo "the content server did not start:" >&2
    cat "$run/server.out" >&2
    exit 1
  fi
  port=$(cat "$run/server.port")
  echo "== content server 127.0.0.1:$port (pid $server_pid)"
  args=(-log -assetsrv "127.0.0.1:$port")
fi

export XDG_DATA_HOME="$run/xdg-data"
export XDG_DOCUMENTS_DIR="$run/Documents"
# The splash leaves a picture of itself there as it closes.
export OV_SPLASH_PNG="$run/splash.png"
rm -f "$OV_SPLASH_PNG"
# One client per checkout: runs of other checkouts on this machine keep their own instance lock.
export OV_INSTANCE_TITLE="Ov2-$(printf '%s' "$PWD" | md5sum | cut -c1-12)"
log="$run/xdg-data/Ov2/Ov2.log"
rm -f "$log"

echo "== Ov2 ${args[*]} ${extra[*]:-}"
set +e
(cd "$run" && exec timeout 60 ./Ov2 "${args[@]}" "${extra[@]}") &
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
stop_server

echo "== summary"
echo "exit code: $code$([ "$code" = 124 ] && echo ' (stopped after 60 s)')"
echo "log: $log"
if [ "$nopatch" = 0 ]; then
  requests=0
  bytes=0
  files=0
  if [ -f "$run/server.log" ]; then
    requests=$(wc -l < "$run/server.log")
    bytes=$(awk -F'\t' '{ s += $5 } END { print s + 0 }' "$run/server.log")
    files=$(awk -F'\t' '$1 ~ /^\/program\// && $4 == 200 { n++ } END { print n + 0 }' "$run/server.log")
  fi
  echo "content server: $requests requests, $bytes bytes, $files files downloaded"
  if [ "$files" = 0 ]; then
    echo "patch: up to date (no file downloaded)"
  else
    echo "patch: $files files downloaded"
  fi
fi
if [ -f "$run/THIRDPARTYSOFTWAREREADME.txt" ]; then
  echo "notice: $run/THIRDPARTYSOFTWAREREADME.txt"
fi
if [ -f "$run/splash.png" ]; then
  echo "splash: $run/splash.png"
else
  echo "splash: none (no download splash was shown)"
fi
exit "$code"
