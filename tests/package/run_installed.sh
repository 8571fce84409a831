#!/bin/sh
# Installs a built tree into a scratch prefix, then builds the C caller
# against it twice: once as a CMake project with find_package, once with the
# compiler flags pkg-config gives. Both programs must run and agree.
#   run_installed.sh BUILD_DIR SOURCE_DIR SCRATCH_DIR [C_FLAGS]
# C_FLAGS are the flags the tree was built with (a sanitizer build needs its
# runtime in the consumer too).
set -eu
build="$1"; src="$2"; scratch="$3"; cflags="${4:-}"
rm -rf "$scratch"
mkdir -p "$scratch"
prefix="$scratch/prefix"

cmake --install "$build" --prefix "$prefix" >/dev/null

cmake -S "$src/tests/package/consumer" -B "$scratch/consumer" -G Ninja \
      -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_FLAGS="$cflags" \
      -DCMAKE_EXE_LINKER_FLAGS="$cflags" \
      -DCONSUMER_SOURCE="$src/tests/package/c_api.c" >/dev/null
cmake --build "$scratch/consumer" >/dev/null
"$scratch/consumer/consumer"

libdir=$(ls -d "$prefix"/lib*/pkgconfig | head -n 1)
export PKG_CONFIG_PATH="$libdir"
cc -std=c99 $cflags -o "$scratch/pc_consumer" "$src/tests/package/c_api.c" \
   $(pkg-config --cflags --libs sparsekern)
"$scratch/pc_consumer"
