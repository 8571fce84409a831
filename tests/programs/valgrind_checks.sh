#!/bin/bash
# valgrind_checks.sh BIN_DIR
# Runs make-check-data and every check program on its data under valgrind's
# memcheck; fails on any invalid access and on definite or indirect leaks.
set -u
bin=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
memcheck=(valgrind -q --leak-check=full --errors-for-leak-kinds=definite,indirect
          --error-exitcode=99)

"${memcheck[@]}" "$bin/make-check-data" "$work" >/dev/null || exit 1
status=0
for prog in check_trsm_uu check_trsm_lu check_trsm_ld check_trsm_ud \
            check_spmm_ld check_spmm_ud check_trsv_file check_trsm_fixed \
            check_trsv_fixed check_coo_csc check_coo_csr check_bsr_lib \
            check_ublas check_bsr_ref; do
  (cd "$work" && "${memcheck[@]}" "$bin/$prog" >/dev/null 2>"$work/$prog.valgrind")
  rc=$?
  echo "$prog $rc"
  if [ $rc -ne 0 ]; then
    cat "$work/$prog.valgrind"
    status=1
  fi
done
exit $status
