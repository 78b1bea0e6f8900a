#!/usr/bin/env bash
# Builds everything and runs every test.
#   --sanitize=address   AddressSanitizer + UndefinedBehaviorSanitizer build, in build-asan/
#   --sanitize=thread    ThreadSanitizer build, in build-tsan/
#   --only=<areas>       builds and runs only the tests of these areas (comma-separated folders
#                        under tests/, e.g. core,net,audio), with the program when they start it
#   --without-program    with --only: leaves out the test programs that start the built program,
#                        so the program itself isn't built (a sanitizer build of a few areas)
# Any other argument goes to ctest.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
sanitize=""
only=""
without_program=""
args=()
for a in "$@"; do
  case "$a" in
    --sanitize=address|--sanitize=thread) sanitize="${a#--sanitize=}" ;;
    --sanitize=*) echo "test.sh: --sanitize takes address or thread" >&2; exit 2 ;;
    --only=*) only="${a#--only=}" ;;
    --without-program) without_program=1 ;;
    *) args+=("$a") ;;
  esac
done
bash "$root/scripts/install-deps.sh"
source "$root/scripts/build-env.sh"

build="$root/build"
config=()
timeout=300
if [[ -n "$sanitize" ]]; then
  if [[ "$sanitize" == address ]]; then build="$root/build-asan"; else build="$root/build-tsan"; fi
  config=(-DMONDREL_SANITIZE="$sanitize")
  timeout=900
  # A finding ends the process that met it, so the test fails and its output shows the report.
  supp="$root/scripts/sanitizers"
  export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=0"
  export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
  # The libraries we call (GLib, GTK, PulseAudio, libsecret and the rest) are not built with the
  # sanitizer: the memory and lock calls they make for themselves are left out of the checks, or
  # their own unseen synchronisation reads as races. Every access our code makes stays checked.
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1:suppressions=$supp/tsan.supp:print_suppressions=0"
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${config[@]}" >/dev/null
cd "$build"
if [[ -n "$only" ]]; then
  IFS=, read -ra areas <<<"$only"
  targets=()
  left_out=()
  labels=()
  for area in "${areas[@]}"; do
    mapfile -t t < <(sed -n 's/^build \(tests\/'"$area"'\/test_[A-Za-z0-9_]*\): CXX_EXECUTABLE_LINKER.*/\1/p' build.ninja)
    if ((${#t[@]} == 0)); then echo "test.sh: no tests in tests/$area" >&2; exit 2; fi
    for target in "${t[@]}"; do
      # A test program that starts the built program waits for it to be built (order-only).
      if [[ -n "$without_program" ]] && grep -qE "^build $target: .*\|\|.* src/mondrel( |\$)" build.ninja; then
        left_out+=("$(basename "$target")")
      else
        targets+=("$target")
      fi
    done
    labels+=("$area")
  done
  if ((${#left_out[@]})); then echo "test.sh: left out (they start the program): ${left_out[*]}"; fi
  cmake --build . --target "${targets[@]}"
  # Every test carries its area's folder name as a label; a test program left out shows as
  # <name>_NOT_BUILT.
  label_re="^($(IFS='|'; echo "${labels[*]}"))\$"
  exclude=()
  if ((${#left_out[@]})); then exclude=(-E "^($(IFS='|'; echo "${left_out[*]}"))_NOT_BUILT\$"); fi
  ctest --output-on-failure -j "$(nproc)" --timeout "$timeout" -L "$label_re" "${exclude[@]}" "${args[@]}"
else
  cmake --build .
  ctest --output-on-failure -j "$(nproc)" --timeout "$timeout" "${args[@]}"
fi
