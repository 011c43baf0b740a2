#!/usr/bin/env bash
# The first export list of a shared library, from what its built file exports today:
#   tools/exports/init.sh BUILD_DIR TARGET > FOLDER/TARGET.exports
# Each C name becomes "@ <name>" (give it its ordinal where the library has ordinals), and each
# namespace of its C++ symbols a commented "c++ <namespace>::*" line, with the number of its
# symbols that other files of the build use: keep the line where another library or program
# uses that C++ API, else let the tests that reach it link the library's objects.
# build's from then on).
set -euo pipefail
build=${1:?usage: init.sh BUILD_DIR TARGET}
target=${2:?usage: init.sh BUILD_DIR TARGET}
cd "$build"
file=$(sed -nE "s/^build ([^:]+): (C|CXX)_(SHARED|MODULE)_LIBRARY_LINKER__${target}_[A-Za-z]+ .*/\1/p" build.ninja | head -n 1)
[ -n "$file" ] || { echo "init.sh: $target is no shared library of $build" >&2; exit 2; }
[ -f "$file" ] || { echo "init.sh: $file is not built" >&2; exit 2; }
# What the toolchain adds (as cmake/tests/exports_test.cmake leaves out).
toolchain='^(_init|_fini|_edata|_end|__bss_start|__asan_.*|___asan_.*|__odr_asan.*|__ubsan_.*|__sanitizer_.*|__sancov_.*|__start_.*|__stop_.*|__llvm_.*|sv_ordinal_table)$'
symbols=$(nm -D --defined-only --format=posix "$file" | awk '{print $1, $2}' | sed 's/@[^ ]*//' | grep -Ev "${toolchain%$}( |$)" || true)
used=$(for f in bin/* lib/*; do
  if [ "$f" != "$file" ] && [ -f "$f" ]; then nm -D --undefined-only "$f" 2>/dev/null | awk '{print $NF}' || true; fi
done | sed 's/@.*//' | sort -u)

echo "# $target: the exports of $(basename "$file")."
awk '$1 !~ /^_Z/ {print "@ " $1}' <<<"$symbols" | sort
# The C++ symbols the library defines itself (not the weak copies of inline code), by namespace.
strong=$(awk '$1 ~ /^_Z/ && $2 !~ /^[WVuv]$/ {print $1}' <<<"$symbols" | sort)
if [ -n "$strong" ]; then
  join <(echo "$strong") <(echo "$used") | c++filt | sed -E 's/^(vtable|typeinfo|typeinfo name|VTT) for //' \
    | sed -nE 's/^([A-Za-z_][A-Za-z0-9_]*)::.*/\1/p' | sort | uniq -c | sort -rn \
    | awk '{printf "# c++ %s::*    (%d symbols used by other files)\n", $2, $1}'
fi
