#!/usr/bin/env bash
# Set-up, build and test with nothing but bash and apt-get; see README.md.
#   ./build.sh run [DIR]   install what building and running need, build, start kyv
#                          in the current directory (or in DIR)
#   ./build.sh test        install the test tools too, build the four build folders,
#                          run every suite in each
#   ./build.sh build FOLDER...   configure and build build, build-asan, build-tsan or
#                          build-fuzz (the packages must be there)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 8 ] && jobs=8   # a shared machine: as many as the test runner takes

kyv_build() {
  local folder=$1 flags
  case $folder in
    build) flags=(-DCMAKE_BUILD_TYPE=Release) ;;
    build-asan) flags=(-DCMAKE_BUILD_TYPE=Debug -DKYV_SANITIZE=address,undefined) ;;
    build-tsan) flags=(-DCMAKE_BUILD_TYPE=Debug -DKYV_SANITIZE=thread) ;;
    # The library under libFuzzer (clang), with AddressSanitizer and UndefinedBehaviorSanitizer.
    build-fuzz) flags=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ -DKYV_FUZZ=ON) ;;
    *) echo "build.sh: unknown build folder: $folder" >&2; exit 2 ;;
  esac
  shift
  cmake -S "$here" -B "$here/$folder" "${flags[@]}" "$@" >/dev/null
  cmake --build "$here/$folder" -j "$jobs"
}

case ${1:-} in
  run)
    shift
    bash "$here/scripts/install-deps.sh" run
    # Only what running needs: no tests, so no GoogleTest.
    cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
    cmake --build "$here/build" -j "$jobs" --target kyv
    exec "$here/build/kyv" "$@"
    ;;
  test)
    bash "$here/scripts/install-deps.sh" test
    kyv_build build -DBUILD_TESTING=ON
    kyv_build build-asan
    kyv_build build-tsan
    kyv_build build-fuzz
    # Every suite, in the static build and under the sanitizers.
    exec bash "$here/scripts/run-tests.sh" "$here/build" "$here/build-asan" "$here/build-tsan" "$here/build-fuzz"
    ;;
  build)
    shift
    for folder in "$@"; do kyv_build "$folder"; done
    ;;
  *)
    echo "usage: ./build.sh run [DIR] | ./build.sh test" >&2
    exit 2
    ;;
esac
