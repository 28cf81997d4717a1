#!/usr/bin/env bash
# The smoke test of ./run.sh: a fresh run patches empty archives from the stand-in content server
# and starts the game view; a second run finds everything up to date. Headless.
#   RunSmoke.sh <build folder>
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
run=$(mktemp -d "${TMPDIR:-/tmp}/ov-run-smoke.XXXXXX")
trap 'rm -rf "$run"' EXIT
unset DISPLAY
export OV_RUN_BUILD=$build OV_RUN_DIR=$run

check() {  # check <log> <pattern> <what>
  if ! grep -q -- "$2" "$1"; then
    echo "FAILED: $3 (no '$2')" >&2
    sed -n '/^== summary/,$p' "$1" >&2
    exit 1
  fi
}

"$root/run.sh" --fresh > "$run.first" 2>&1 || { cat "$run.first" >&2; exit 1; }
check "$run.first" "^exit code: 0$" "the first run ends 0"
check "$run.first" "files downloaded$" "the first run downloads files"
check "$run.first" "Third-party notice written." "the notice is written"
check "$run.first" "Game view started" "the game view starts"
check "$run.first" "^splash: .*splash.png$" "the splash picture is written"

"$root/run.sh" > "$run.second" 2>&1 || { cat "$run.second" >&2; exit 1; }
check "$run.second" "^exit code: 0$" "the second run ends 0"
check "$run.second" "^content server: 1 requests, .* 0 files downloaded$" "the second run asks only for the latest build"
check "$run.second" "^patch: up to date (no file downloaded)$" "the second run finds everything up to date"
rm -f "$run.first" "$run.second"
echo "run.sh smoke: fresh run patched, second run up to date"
