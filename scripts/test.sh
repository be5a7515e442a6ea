#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the tests through CTest.
# Usage: scripts/test.sh [build-folder [ctest arguments...]]
#   ZEL_SANITIZE=address|thread for a sanitizer build; e.g. `scripts/test.sh build -LE large`
#   leaves out the tests labelled large.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/deps.sh"
zel_install_deps

build=${1:-$root/build}
shift $(( $# > 0 ? 1 : 0 ))
jobs=$(nproc)
# Timings under a sanitizer mean nothing, so its builds leave the benchmarks out.
bench=ON
[[ -n ${ZEL_SANITIZE:-} ]] && bench=OFF
cmake -S "$root" -B "$build" -G Ninja -DZEL_SANITIZE="${ZEL_SANITIZE:-}" -DZEL_BUILD_BENCH="$bench"
cmake --build "$build" --parallel "$jobs"
ctest --test-dir "$build" --output-on-failure --parallel "$jobs" --timeout 1500 "$@"
