#!/usr/bin/env bash
# Sets up a Debian machine for the project, builds and runs every test.
#   ./test.sh               RelWithDebInfo build, every test
#   ./test.sh --sanitize    the same in an ASan+UBSan build
#   ./test.sh --tsan        the same in a ThreadSanitizer build
#   ./test.sh --bench       builds and runs the benchmarks
#   ./test.sh --fuzz SECS   builds the fuzz targets with clang and runs each for SECS seconds
#   ./test.sh --setup       installs what is missing and stops (./run.sh's set-up)
set -euo pipefail
cd "$(dirname "$0")"

mode=normal
fuzz_seconds=0
case "${1:-}" in
  "") ;;
  --sanitize) mode=asan ;;
  --tsan) mode=tsan ;;
  --bench) mode=bench ;;
  --fuzz) mode=fuzz; fuzz_seconds="${2:?--fuzz takes a number of seconds}" ;;
  --setup) mode=setup ;;
  *) echo "usage: $0 [--sanitize|--tsan|--bench|--fuzz SECONDS|--setup]" >&2; exit 2 ;;
esac

# Build tools, libraries we call, and the reference programs tests compare against.
packages=(
  build-essential g++ cmake ninja-build pkg-config ccache mold python3 curl
  libgtest-dev libgmock-dev libbenchmark-dev
  libgoogle-perftools-dev librapidxml-dev liblz4-dev libxml2-utils libxml2-dev zlib1g-dev
  clang libclang-rt-14-dev
  libeigen3-dev
  libssl-dev libgmp-dev openssl
  libfreetype-dev fonts-dejavu-core libxkbcommon-dev xkb-data libx11-dev libpng-dev
  python3-pil python3-numpy xvfb libsquish-dev libpixman-1-dev python3-aiosmtpd binutils nginx-light
  libegl-dev libegl-mesa0 libgl1-mesa-dri
  procps python3-crcmod python3-tifffile libtiff-tools imagemagick libjpeg-turbo-progs
  libicu-dev tzdata
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  if [ "$(id -u)" = 0 ]; then
    echo "== installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
  else
    echo "missing Debian packages: ${missing[*]}" >&2
    echo "install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi

[ "$mode" = setup ] && exit 0

jobs=$(nproc)
# Many tests wait on other threads or timers; twice the cores keeps the cores busy meanwhile.
test_jobs=$((jobs * 2))

# ccache, mold and the flags come from the build's own rules (cmake/Ov.cmake), so a plain
# cmake build is the same build as this one.
configure() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}

case "$mode" in
  normal)
    dir=build/release
    configure "$dir"
    ;;
  asan)
    dir=build/asan
    configure "$dir" -DOV_SANITIZE=address
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    ;;
  tsan)
    dir=build/tsan
    configure "$dir" -DOV_SANITIZE=thread
    export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
    ;;
  bench)
    dir=build/bench
    configure "$dir" -DOV_BENCH=ON -DOV_TESTS=OFF -DCMAKE_BUILD_TYPE=Release
    cmake --build "$dir" -j "$jobs"
    for b in $(find "$dir" -type f -name '*Bench' -perm -u+x | sort); do
      echo "== $b"
      "$b" --benchmark_min_time=0.2
    done
    exit 0
    ;;
  fuzz)
    dir=build/fuzz
    CC=clang CXX=clang++ configure "$dir" -DOV_FUZZ=ON -DOV_TESTS=OFF -DOV_SANITIZE=address
    cmake --build "$dir" -j "$jobs"
    found=0
    for f in $(find "$dir" -type f -name '*Fuzz' -perm -u+x | sort); do
      found=1
      echo "== $f ($fuzz_seconds s)"
      corpus="$dir/corpus/$(basename "$f")"
      mkdir -p "$corpus"
      "$f" -max_total_time="$fuzz_seconds" -print_final_stats=1 "$corpus"
    done
    [ "$found" = 1 ] || echo "no fuzz targets yet"
    exit 0
    ;;
esac

cmake --build "$dir" -j "$jobs"
ctest --test-dir "$dir" -j "$test_jobs" --output-on-failure --timeout 600
