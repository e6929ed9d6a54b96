#!/usr/bin/env bash
# Builds everything and runs every test: native unit tests (plain and under
# AddressSanitizer + UndefinedBehaviorSanitizer), the gateway and the task pool under
# ThreadSanitizer, the interface's tests, and the end-to-end tests of the real
# program under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
status=0
# Each step's wall time, listed at the end: where the run's time went.
step_times=()
step_name=
step_start=$SECONDS
end_step() {
  if [ -n "$step_name" ]; then step_times+=("$step_name $((SECONDS - step_start)) s"); fi
  step_start=$SECONDS
}
step() {
  end_step
  step_name=$1
  echo; echo "==== $*"
}

step "setup"
scripts/setup.sh

step "build (build/)"
scripts/build.sh

step "native unit tests"
# The credential-store tests need a Secret Service: give them a private bus and keyring.
# Here they must run: should they have skipped (no keyring), the run fails.
QB_SECRET_SERVICE=1 dbus-run-session -- bash -c 'source scripts/headless_session.sh && trap qb_end_keyring EXIT && qb_start_keyring &&
  ctest --test-dir build -L unit --output-on-failure -j '"$jobs" | tee build/unit-tests.log || status=1
if grep -qE 'secret_service_(keyring|session)_test \(Skipped\)' build/unit-tests.log; then
  echo "The credential-store tests were skipped: no Secret Service." >&2
  status=1
fi

step "interface tests"
(cd ui && npm test --silent) || status=1

step "native unit tests under AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/)"
# The unit tests only: the program, the fake platform and the benchmarks are built above.
QB_BUILD_DIR=build-asan QB_BUILD_TARGETS=unit_tests scripts/build.sh -DQB_SANITIZE=address,undefined -DQB_BUILD_UI=OFF
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-asan -L unit --output-on-failure -j "$jobs" || status=1

step "gateway and task pool under ThreadSanitizer (build-tsan/)"
QB_BUILD_DIR=build-tsan QB_BUILD_TARGETS="text_test gateway_records_test gateway_stream_test gateway_commands_test gateway_commands_loopback_test task_pool_test" \
  scripts/build.sh -DQB_SANITIZE=thread -DQB_BUILD_UI=OFF
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan -R '^(text|gateway|task_pool)_' --output-on-failure -j "$jobs" || status=1

if [ -d tests/e2e ] && [ -f tests/e2e/run.sh ]; then
  step "end-to-end tests"
  QB_BUILD_DIR=build tests/e2e/run.sh || status=1
fi

end_step
echo; echo "==== time per step"
printf "%s\n" "${step_times[@]}"
exit $status
