#!/bin/bash
# check_exports.sh PROGRAM: fails when PROGRAM's dynamic symbol table offers
# a function that one of the libraries it links defines too. The dynamic
# linker binds such a library's own calls to the program's copy, so in the
# sanitizer build the web engine's code, which carries neither the checks
# nor the type information they read, would run the program's instrumented
# code and end the program on a check it cannot pass (the C++ library's
# shared-pointer release, called from the engine's JavaScript library, did).
# Exit status 77 when nm or ldd is missing.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: check_exports.sh PROGRAM" >&2
  exit 2
fi
program=$1
for tool in nm ldd; do
  command -v "$tool" >/dev/null 2>&1 || { echo "check_exports: $tool is missing" >&2; exit 77; }
done

# Functions only (T, W, i): a library's data keeps one copy whoever holds it.
functions() { nm -D --defined-only "$1" | awk '$2 ~ /^[TWi]$/ { print $3 }' | sort -u; }

libraries=$(ldd "$program" | awk '$2 == "=>" && $3 ~ /^\// { print $3 }')
[ -n "$libraries" ] || { echo "FAIL: ldd lists no library of $program" >&2; exit 1; }
# The sanitizer runtimes are meant to meet the program's own hooks.
shared=$(comm -12 <(functions "$program") <(for lib in $libraries; do
  case "$lib" in */libasan.so* | */libubsan.so*) continue ;; esac
  functions "$lib"
done | sort -u))
if [ -n "$shared" ]; then
  echo "FAIL: $program exports $(wc -l <<<"$shared") functions that a library it links defines too:" >&2
  c++filt <<<"$shared" | head -n 20 >&2
  exit 1
fi
echo "check_exports: no function of $program is one a library it links defines"
