#!/usr/bin/env bash
# Runs the tests of threaded and timed code again and again while stress-ng keeps the processors
# busy, and counts the failures of each test: a test that fails once in twenty runs on a loaded
# machine fails a CI run sooner or later. Not part of scripts/test.sh; it needs Debian's
# stress-ng (apt-get install stress-ng).
#
#   scripts/stress_sweep.sh [--pass asan|tsan|ui]... [--runs N] [--workers W] [--vm V] [--io I]
#                           [--jobs J] [--build DIR] [--regex REGEX] [--no-build]
#
#   --pass      asan: the AddressSanitizer build (build/test), ctest labels "threaded" and "timed";
#               tsan: the ThreadSanitizer build (build/tsan), label "threaded";
#               ui: the browser tests (tests/ui/run.sh) against build/test/app/tessvark.
#               May be given more than once; default asan and tsan.
#   --runs      repetitions of each pass (default 20)
#   --workers   stress-ng's CPU workers: 0 is one per core, 16 twice as many as eight cores;
#               "none" runs without load (default 0)
#   --vm        stress-ng's memory workers beside them, each writing 1 GiB over and over (default 0)
#   --io        stress-ng's I/O workers beside them, each syncing the file systems (default 0)
#   --jobs      ctest's parallel tests (default: the number of cores, as scripts/test.sh runs them)
#   --build     the build folder of the pass (only with a single --pass)
#   --regex     only the ctest tests whose names match (ctest -R)
#   --no-build  take the build folder as it is
#
# CPU workers alone leave the memory and the disks idle, which a busy machine seldom does:
# --vm 2 --io 1 keeps them busy too (the browser tests wait on all three). Builds with
# CMAKE_BUILD_PARALLEL_LEVEL jobs (default: every core). The output of a run that failed is kept
# in build/stress/<pass>-<run>.log, and every test's verdict of every run in
# build/stress/results-<passes>.txt ("<pass> <test> passed|failed"), so a sweep cut short still
# has its figures. Ends with the runs and failures per test and exits 1 when any test failed once.
set -euo pipefail
cd "$(dirname "$0")/.."

passes=()
runs=20
workers=0
vm=0
io=0
jobs=$(nproc)
build_dir=""
regex=""
build=1
while [ $# -gt 0 ]; do
  case "$1" in
    --pass) passes+=("$2"); shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --workers) workers=$2; shift 2 ;;
    --vm) vm=$2; shift 2 ;;
    --io) io=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --build) build_dir=$2; shift 2 ;;
    --regex) regex=$2; shift 2 ;;
    --no-build) build=0; shift ;;
    *)
      sed -n '7,22p' "$0" >&2
      exit 2
      ;;
  esac
done
[ ${#passes[@]} -eq 0 ] && passes=(asan tsan)
if [ -n "$build_dir" ] && [ ${#passes[@]} -ne 1 ]; then
  echo "stress_sweep: --build needs exactly one --pass" >&2
  exit 2
fi
load=()
[ "$workers" != none ] && load+=(--cpu "$workers")
[ "$vm" != 0 ] && load+=(--vm "$vm" --vm-bytes 1G)
[ "$io" != 0 ] && load+=(--io "$io")
if [ ${#load[@]} -gt 0 ] && ! command -v stress-ng >/dev/null 2>&1; then
  echo "stress_sweep: stress-ng is missing (apt-get install stress-ng)" >&2
  exit 1
fi

build_jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
folder_of() {
  if [ -n "$build_dir" ]; then
    echo "$build_dir"
  elif [ "$1" = tsan ]; then
    echo build/tsan
  else
    echo build/test
  fi
}
prepare() {
  local pass=$1 dir
  dir=$(folder_of "$pass")
  [ "$build" -eq 1 ] || return 0
  case "$pass" in
    asan)
      cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DTESSVARK_SANITIZE=ON \
        -DTESSVARK_BUILD_BENCH=ON >/dev/null
      cmake --build "$dir" -j "$build_jobs" >/dev/null
      ;;
    ui)
      # The browser tests need the program alone; the folder is configured as scripts/test.sh does.
      cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DTESSVARK_SANITIZE=ON \
        -DTESSVARK_BUILD_BENCH=ON >/dev/null
      cmake --build "$dir" -j "$build_jobs" --target tessvark >/dev/null
      ;;
    tsan)
      cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DTESSVARK_TSAN=ON \
        -DTESSVARK_BUILD_BENCH=OFF >/dev/null
      cmake --build "$dir" -j "$build_jobs" --target threaded_tests >/dev/null
      ;;
    *)
      echo "stress_sweep: unknown pass $pass" >&2
      exit 2
      ;;
  esac
}
for pass in "${passes[@]}"; do prepare "$pass"; done

mkdir -p build/stress
results=build/stress/results-$(IFS=-; echo "${passes[*]}").txt
: >"$results"
stress_pid=""
cleanup() {
  # stress-ng runs in a process group of its own, started below; only that group is ended.
  if [ -n "$stress_pid" ]; then kill -- "-$stress_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT
if [ ${#load[@]} -gt 0 ]; then
  setsid stress-ng "${load[@]}" --quiet &
  stress_pid=$!
fi

# One run of a pass into $1; appends "<pass> <test> <passed|failed>" lines to the results.
run_once() {
  local pass=$1 log=$2 dir status=0
  dir=$(folder_of "$pass")
  if [ "$pass" = ui ]; then
    tests/ui/run.sh "$dir/app/tessvark" >"$log" 2>&1 || status=$?
    # Node's test runner writes TAP when its output is no terminal: "ok N - name" or
    # "not ok N - name", subtests indented.
    sed -n -E 's/^ *(not ok|ok) [0-9]+ - (.*)$/\1\t\2/p' "$log" | sed -E 's/ # .*$//' |
      while IFS=$'\t' read -r verdict name; do
        if [ "$verdict" = ok ]; then echo "ui ${name// /_} passed"; else echo "ui ${name// /_} failed"; fi
      done >>"$results"
    # A run that failed before any test (the program did not start) still counts.
    if [ "$status" -ne 0 ] && ! grep -q '^ *not ok' "$log"; then echo "ui run.sh failed" >>"$results"; fi
  else
    local label=threaded
    [ "$pass" = asan ] && label='threaded|timed'
    local args=(--test-dir "$dir" -L "$label" -j "$jobs" --output-on-failure)
    [ -n "$regex" ] && args+=(-R "$regex")
    ctest "${args[@]}" >"$log" 2>&1 || status=$?
    # "  12/345 Test  #67: Suite.Name ......   Passed    1.23 sec" or "***Failed", "***Timeout"...
    # A disabled test ("Not Run (Disabled)") is left out.
    grep -v '(Disabled)' "$log" |
      sed -n -E 's/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: ([^ ]+) \.+ *(\*\*\*)?([A-Za-z]+).*$/\1 \3/p' |
      while read -r name verdict; do
        case "$verdict" in
          Passed | Skipped) echo "$pass $name passed" ;;
          *) echo "$pass $name failed" ;;
        esac
      done >>"$results"
    if [ "$status" -ne 0 ] && ! grep -q 'tests failed out of' "$log"; then
      echo "$pass ctest failed" >>"$results"
    fi
  fi
  return "$status"
}

for pass in "${passes[@]}"; do
  reported=0
  for run in $(seq 1 "$runs"); do
    log=build/stress/$pass-$run.log
    if run_once "$pass" "$log"; then
      rm -f "$log"
      echo "stress_sweep: $pass run $run/$runs passed" >&2
    else
      echo "stress_sweep: $pass run $run/$runs FAILED, output in $log:" >&2
      grep "^$pass .* failed$" "$results" | tail -n +"$((reported + 1))" | sed 's/^/  /' >&2
    fi
    reported=$(grep -c "^$pass .* failed$" "$results" || true)
  done
done

if [ ${#load[@]} -gt 0 ]; then
  echo "stress-ng ${load[*]}; $runs runs of each pass"
else
  echo "no load; $runs runs of each pass"
fi
# mawk, Debian's awk, has no arrays of arrays: the pass and the test form one key.
awk '
  { key = $1 " " $2; seen[key]++; if ($3 == "failed") failed[key]++; if (!(key in known)) { known[key] = 1; tests[$1]++ } }
  END {
    for (key in failed) { split(key, part, " "); with_failures[part[1]]++ }
    for (pass in tests) printf "%s: %d tests, %d with failures\n", pass, tests[pass], with_failures[pass] + 0
    bad = 0
    for (key in failed) { printf "  %s failed %d of %d runs\n", key, failed[key], seen[key]; bad = 1 }
    exit bad
  }' "$results"
