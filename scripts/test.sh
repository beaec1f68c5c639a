#!/usr/bin/env bash
# Sets up a Debian 12 machine (packages installed only when missing), builds, and
# runs every test: unit, end to end under Xvfb, the library service's, the fuzzer.
# Then builds again with AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer
# (in build-asan) and runs the unit, integration and end-to-end tests there: every
# test of the native player (libmpv) included, and the end-to-end tests of the shell's
# life and its desktop services, which run there only. Last, the thread checker
# (ThreadSanitizer, in build-tsan) over the core's unit tests and the player's
# integration tests.
# Arguments go to every ctest run (for example -R e2e.test_recovery); with none, each
# runs everything it has.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --test
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
status=0
ctest --test-dir build --output-on-failure -j2 "$@" || status=$?

# The checked builds compile at -O1 with line tables only: all a report needs (file and
# line of every frame), at less than half the compile time of -O2 with full debug info.
checked_flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")
cmake -S . -B build-asan -G Ninja "${checked_flags[@]}" -DBRINDLEMAR_SANITIZE=ON >/dev/null
cmake --build build-asan
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# GLib's slice allocator hides frees from the sanitizer.
export G_SLICE=always-malloc
# Unit tests with leak checking. Allocation stacks are unwound the slow way: system
# libraries have no frame pointers, and the suppressions (one-time caches of those
# libraries) match frames deep inside them. The same settings check the player (libmpv)
# and GTK paths by hand (several times slower, too slow for a shared machine):
#   ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0:malloc_context_size=40 \
#   LSAN_OPTIONS=suppressions=$PWD/tests/sanitizers/lsan.supp ctest --test-dir build-asan -R integration
ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0:malloc_context_size=40 \
LSAN_OPTIONS="suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0" \
  ctest --test-dir build-asan --output-on-failure -j2 -LE "e2e|integration" "$@" || status=$?
# The integration and end-to-end tests start the player engine (libmpv, and WebKitGTK's
# GStreamer for the page's own video) and the whole desktop stack; slow unwinding on
# every allocation makes them several times slower, so they check memory errors and
# undefined behaviour only.
ASAN_OPTIONS=detect_leaks=0 \
  ctest --test-dir build-asan --output-on-failure -j2 -L "e2e|integration" "$@" || status=$?

# The thread checker sees every access of this project's code and every lock taken
# through pthreads; the system libraries stay uninstrumented (races between their own
# threads are suppressed in tests/sanitizers/tsan.supp), and their own accesses are not
# checked: GLib hands its thread pool's memory between threads under futexes that the
# checker cannot see. Only what it runs is built.
# ASLR is turned off for it: its shadow memory needs the usual address layout, which a
# kernel with more random bits in mmap would otherwise break. One test at a time (see
# tests/integration/CMakeLists.txt).
cmake -S . -B build-tsan -G Ninja "${checked_flags[@]}" -DBRINDLEMAR_THREAD_SANITIZE=ON >/dev/null
cmake --build build-tsan --target unit_tests mpv_player_tests
TSAN_OPTIONS="suppressions=$PWD/tests/sanitizers/tsan.supp:ignore_noninstrumented_modules=1" \
  setarch "$(uname -m)" -R ctest --test-dir build-tsan --output-on-failure -j1 "$@" || status=$?

# A configuration that left a kind of test out would pass above having run none of it:
# with no arguments, each build must have tests of every kind it runs.
if [ $# -eq 0 ]; then
  for want in "build unit integration e2e backend fuzz" "build-asan unit integration e2e" \
              "build-tsan unit integration"; do
    read -r dir labels <<<"$want"
    for label in $labels; do
      listed=$(ctest --test-dir "$dir" -N -L "^$label\$" || true)
      if ! grep -q '^Total Tests: [1-9]' <<<"$listed"; then
        echo "$dir has no $label test" >&2
        status=1
      fi
    done
  done
fi
exit $status
