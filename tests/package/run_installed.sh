#!/bin/sh
# Installs a built tree into a scratch prefix, then builds the C caller of the
# kernels and a program tracked by the leak tracker against it twice: once as
# a CMake project with find_package, once with the flags pkg-config gives.
# Every program must run and succeed, and the installed leakreport must list
# the tracked program's unfreed blocks.
#   run_installed.sh BUILD_DIR SOURCE_DIR SCRATCH_DIR [C_FLAGS]
# C_FLAGS are the flags the tree was built with (a sanitizer build needs its
# runtime in the consumer too).
set -eu
build="$1"; src="$2"; scratch="$3"; cflags="${4:-}"
rm -rf "$scratch"
mkdir -p "$scratch"
prefix="$scratch/prefix"

# Runs a tracked program in the scratch folder; the installed leakreport must
# then list its two unfreed blocks. The program leaks on purpose, so a
# sanitizer build's leak check is off for it.
tracked_run() {
  (cd "$scratch" && ASAN_OPTIONS=detect_leaks=0 "$1" >/dev/null)
  leaks=$(cd "$scratch" && "$prefix/bin/leakreport" | grep -c 'leak_demo\.c$')
  [ "$leaks" -eq 2 ] || { echo "leakreport listed $leaks blocks, expected 2"; exit 1; }
}

cmake --install "$build" --prefix "$prefix" >/dev/null

cmake -S "$src/tests/package/consumer" -B "$scratch/consumer" -G Ninja \
      -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_FLAGS="$cflags" \
      -DCMAKE_EXE_LINKER_FLAGS="$cflags" \
      -DCONSUMER_SOURCE="$src/tests/package/c_api.c" \
      -DTRACKED_SOURCE="$src/programs/leak_demo.c" >/dev/null
cmake --build "$scratch/consumer" >/dev/null
"$scratch/consumer/consumer"
tracked_run "$scratch/consumer/tracked"

libdir=$(ls -d "$prefix"/lib*/pkgconfig | head -n 1)
export PKG_CONFIG_PATH="$libdir"
cc -std=c99 $cflags -o "$scratch/pc_consumer" "$src/tests/package/c_api.c" \
   $(pkg-config --cflags --libs sparsekern)
"$scratch/pc_consumer"
cc -std=c99 $cflags -o "$scratch/pc_tracked" "$src/programs/leak_demo.c" \
   $(pkg-config --cflags --libs sparsekern-leak)
tracked_run "$scratch/pc_tracked"
