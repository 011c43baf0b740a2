#!/usr/bin/env bash
# The fuzz build's two tests of a fuzz target (sv_fuzzer in sorvana.cmake):
#   fuzz_test.sh bounded <fuzzer> <work folder> <seed folder> <runs> <max_len>
#     a fixed-seed run that starts from the seeds; what it finds, and any crash input, lands in
#     the work folder, which is made afresh; the seed folder is only read.
#   fuzz_test.sh reaches <fuzzer> <work folder> <seed folder> <max_len> <function>...
#     runs each seed once and checks, from libFuzzer's coverage report, that every function
#     named is entered. A name matches a covered function of that name, or one whose name is the
#     given one followed by its parameter list (or by an ABI tag, "[abi:cxx11]", and the list).
set -euo pipefail

mode=$1 fuzzer=$2 work=$3 seeds=$4
shift 4
rm -rf "$work"
mkdir -p "$work/found"

shopt -s nullglob
files=("$seeds"/*)
if ((${#files[@]} == 0)); then
  echo "no seeds in $seeds (build the sv_fuzz_seeds target to write them)" >&2
  exit 1
fi

case "$mode" in
  bounded)
    runs=$1 max=$2
    cd "$work"
    exec "$fuzzer" -seed=1 -runs="$runs" -max_len="$max" -artifact_prefix="$work/" "$work/found" "$seeds"
    ;;
  reaches)
    max=$1
    shift
    for f in "${files[@]}"; do
      size=$(stat -c %s "$f")
      if ((size > max)); then
        echo "seed $f has $size bytes, more than the run's -max_len=$max" >&2
        exit 1
      fi
    done
    cd "$work"
    if ! "$fuzzer" -runs=0 -max_len="$max" -print_coverage=1 -artifact_prefix="$work/" "$work/found" "$seeds" \
      >"$work/log" 2>&1; then
      cat "$work/log" >&2
      exit 1
    fi
    # "COVERED_FUNC: hits: 3 edges: 5/9 name(parameters) /path/file.cpp:12" -> "name(parameters)"
    sed -n -E 's/^COVERED_FUNC: hits: [0-9]+ edges: [0-9]+\/[0-9]+ (.*) [^ ]+:[0-9]+$/\1/p' "$work/log" >"$work/covered"
    if [ ! -s "$work/covered" ]; then
      echo "the coverage report names no function (is llvm-symbolizer installed?)" >&2
      exit 1
    fi
    missing=0
    for want in "$@"; do
      if awk -v want="$want" '$0 == want || index($0, want "(") == 1 || index($0, want "[abi:") == 1 { found = 1 } END { exit !found }' \
        "$work/covered"; then
        echo "reached: $want"
      else
        echo "NOT REACHED: $want" >&2
        missing=1
      fi
    done
    exit $missing
    ;;
  *)
    echo "usage: fuzz_test.sh bounded|reaches ..." >&2
    exit 2
    ;;
esac
