#!/bin/bash
# run-checks.sh BIN_DIR WORK_DIR
#
# Writes the check data sets into WORK_DIR with make-check-data, then runs
# every check program the build lists in BIN_DIR/check-programs, and
# spmv_files, from WORK_DIR, saving each program's
# output (standard output and error) in WORK_DIR/logs/<program>.out. Prints
# one line per program on standard output:
#     <program> <exit status> <largest printed norm, or - when it prints none>
# and exits with status 1 when any program (or make-check-data) failed.
set -u

if [ $# -ne 2 ]; then
  echo "usage: $0 BIN_DIR WORK_DIR" >&2
  exit 2
fi
bin=$(cd "$1" && pwd) || exit 2
mkdir -p "$2/logs" || exit 1
work=$(cd "$2" && pwd)
logs=$work/logs

"$bin/make-check-data" "$work" >"$logs/make-check-data.out" 2>&1
rc=$?
if [ $rc -ne 0 ]; then
  echo "make-check-data $rc -"
  exit 1
fi

# spmv_files multiplies the lower triangle of Data/ by a vector of ones.
n=$(awk '!/^%/ { print $2; exit }' "$work/Data/pores_1.mtx")
awk -v n="$n" 'BEGIN { for (i = 0; i < n; i++) print 1 }' >"$work/Data/x_ones"

# The largest value on the "Norm (C - Bk):" lines; a non-finite value wins.
largest_norm() {
  awk '/^Norm \(C - B[0-9]+\):/ {
         v = $NF
         if (v ~ /[nN][aA][nN]|[iI][nN][fF]/) bad = v
         else if (n == 0 || v + 0 > max + 0) max = v
         n++
       }
       END { if (bad != "") print bad; else if (n) print max; else print "-" }' "$1"
}

mapfile -t programs <"$bin/check-programs" || exit 1
status=0
for prog in "${programs[@]}" spmv_files; do
  args=()
  [ "$prog" = spmv_files ] && args=(Data/pores_1.mtx Data/x_ones Data/y_ones)
  (cd "$work" && "$bin/$prog" "${args[@]}") >"$logs/$prog.out" 2>&1
  rc=$?
  [ $rc -eq 0 ] || status=1
  echo "$prog $rc $(largest_norm "$logs/$prog.out")"
done
exit $status
