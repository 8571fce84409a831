#!/bin/bash
# valgrind_checks.sh BIN_DIR
# Runs make-check-data and every check program listed in BIN_DIR/check-programs
# on its data under valgrind's memcheck; fails on any invalid access and on definite or indirect leaks.
set -u
bin=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
memcheck=(valgrind -q --leak-check=full --errors-for-leak-kinds=definite,indirect
          --error-exitcode=99)

"${memcheck[@]}" "$bin/make-check-data" "$work" >/dev/null || exit 1
mapfile -t programs <"$bin/check-programs" || exit 1
status=0
for prog in "${programs[@]}"; do
  (cd "$work" && "${memcheck[@]}" "$bin/$prog" >/dev/null 2>"$work/$prog.valgrind")
  rc=$?
  echo "$prog $rc"
  if [ $rc -ne 0 ]; then
    cat "$work/$prog.valgrind"
    status=1
  fi
done
exit $status
