#!/usr/bin/env bash
# Builds the libFuzzer preset (clang, AddressSanitizer and UndefinedBehaviorSanitizer) and runs
# every fuzz target for the given time, several at once, then prints what each run did.
#
#   tools/fuzz.sh [seconds] [target...]     seconds per target (default 60); all targets by default
#
# ZMR_FUZZ_REPORT=build/fuzz/runs/<run> prints the table of an earlier run again, without fuzzing.
# ZMR_FUZZ_JOBS targets run at once (default: half the cores, at most 6). Each target keeps a
# working corpus in build/fuzz/work/<target> (seeded from fuzz/corpus/<target>, growing from run to
# run). Every crash, leak, timeout or out-of-memory input is replayed to tell its fault; the first
# input of each fault is copied into fuzz/corpus/<target>/, where the ctest replay fails on it
# until it is fixed, and stays there as a reproducer afterwards.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
seconds="${1:-60}"
shift || true
cores="$(nproc)"
jobs="${ZMR_FUZZ_JOBS:-$((cores / 2 > 6 ? 6 : (cores / 2 < 1 ? 1 : cores / 2)))}"

if (($#)); then
  targets=("$@")
else
  targets=()
  for f in fuzz/*.cpp; do
    name="$(basename "$f" .cpp)"
    [[ "$name" == replay_main || "$name" == fuzz_support ]] && continue
    targets+=("$name")
  done
fi

if [[ -n "${ZMR_FUZZ_REPORT:-}" ]]; then
  runs="$ZMR_FUZZ_REPORT"
else
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "$jobs" --target "${targets[@]/#/fuzz_}"

  runs="build/fuzz/runs/$(date -u +%Y%m%dT%H%M%S)"
  mkdir -p "$runs"

  run_target() {
    local t="$1" dir="$runs/$1"
    local work="build/fuzz/work/$t"
    mkdir -p "$dir/artifacts" "$dir/tmp" "$work"
    ls "$work" | wc -l >"$dir/corpus-before"
    # Fork mode goes on after a crash, so one run finds more than the first fault. The throw-away
    # host roots live in memory where it can (the registry file is written durably, once per
    # call), and those of crashed children are removed with the folder.
    local tmp="$root/$dir/tmp"
    if [[ -d /dev/shm && -w /dev/shm ]]; then tmp="$(mktemp -d /dev/shm/zmr-fuzz-XXXXXX)"; fi
    TMPDIR="$tmp" "build/fuzz/fuzz/fuzz_$t" -fork=1 -ignore_crashes=1 -ignore_timeouts=1 \
      -ignore_ooms=1 -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -max_len=16384 \
      -artifact_prefix="$root/$dir/artifacts/" "$work" "fuzz/corpus/$t" >"$dir/log" 2>&1 || true
    if [[ "$tmp" == /dev/shm/* ]]; then rm -rf "$tmp"; fi
    ls "$work" | wc -l >"$dir/corpus-after"
  }

  echo "== fuzzing ${#targets[@]} targets for ${seconds}s each, $jobs at a time ($runs)"
  running=0
  for t in "${targets[@]}"; do
    run_target "$t" &
    running=$((running + 1))
    if ((running >= jobs)); then
      wait -n
      running=$((running - 1))
    fi
  done
  wait
fi

# The fault of an input: the sanitizer's summary or the broken property, without addresses.
fault_of() {
  timeout 120 "build/fuzz/fuzz/fuzz_$1" "$2" 2>&1 | grep -m1 -E 'SUMMARY:|property broken|ERROR:' |
    sed -E 's/0x[0-9a-f]+//g; s/==[0-9]+==//g; s/\(pid=[0-9]+\)//'
}
export -f fault_of
# A target that keeps hitting one fault leaves thousands of inputs: the first 200 are told apart.
faults_of() {
  ls -tr "$1/artifacts" | head -200 |
    xargs -r -P "$jobs" -I{} bash -c 'printf "%s\t%s\n" "{}" "$(fault_of "$0" "$1/artifacts/{}")"' "$2" "$1"
}
printf '\n%-16s %12s %17s %8s %7s\n' target executions "new corpus files" crashes faults
status=0
rm -f "$runs/faults"
for t in "${targets[@]}"; do
  dir="$runs/$t"
  [[ -d "$dir" ]] || continue
  # The last progress line of fork mode: "#<executions>: cov: ... oom/timeout/crash: a/b/c ...".
  execs="$(grep -oE '^#[0-9]+' "$dir/log" | tail -1 | tr -d '#' || true)"
  new=$(($(cat "$dir/corpus-after") - $(cat "$dir/corpus-before")))
  found=$(ls "$dir/artifacts" | wc -l)
  declare -A seen=()
  while IFS=$'\t' read -r a key; do
    [[ -n "${seen[$key]:-}" ]] && continue
    seen[$key]=1
    cp "$dir/artifacts/$a" "fuzz/corpus/$t/$a"
    echo "$t: $a: ${key:-no fault on replay}" >>"$runs/faults"
  done < <(faults_of "$dir" "$t" | sort -k2)
  printf '%-16s %12s %17s %8s %7s\n' "$t" "${execs:-0}" "$new" "$found" "${#seen[@]}"
  unset seen
  ((found == 0)) || status=1
done
if ((status)); then
  echo
  cat "$runs/faults"
  echo "One reproducer per fault was copied into fuzz/corpus/<target>/; logs: $runs/<target>/log."
fi
exit $status
