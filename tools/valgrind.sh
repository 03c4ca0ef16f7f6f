#!/usr/bin/env bash
# Runs the host test suite (build/host, built first) under Valgrind's memcheck: every ctest entry
# in a process of its own, as ctest runs it, following the project's child processes (zmr, the
# loaded library) but not the system's tools (openssl and the like run natively). Passes when no
# test fails and memcheck reports no invalid access and no definite leak.
#
#   tools/valgrind.sh [ctest -R regex]
#
# ZMR_JOBS tests run at once (default 6). Logs: build/host/valgrind/<test>.<pid>.log.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
jobs="${ZMR_JOBS:-6}"
filter="${1:-}"

cmake --preset host >/dev/null
cmake --build --preset host -j "$jobs"
logs="$root/build/host/valgrind"
rm -rf "$logs"
mkdir -p "$logs"

start=$(date +%s)
set +e
(cd build/host && ctest --show-only=json-v1 ${filter:+-R "$filter"}) >"$logs/tests.json"
python3 - "$logs" "$jobs" <<'PY'
import concurrent.futures, json, os, re, subprocess, sys

logs, jobs = sys.argv[1], int(sys.argv[2])
tests = [t for t in json.load(open(os.path.join(logs, "tests.json")))["tests"] if "command" in t]
valgrind = ["valgrind", "--tool=memcheck", "--error-exitcode=99", "--leak-check=full",
            "--show-leak-kinds=definite", "--errors-for-leak-kinds=definite",
            "--trace-children=yes", "--trace-children-skip=/usr/*,/sbin/*,/opt/*",
            "--num-callers=30"]

def run(test):
    props = {p["name"]: p["value"] for p in test.get("properties", [])}
    env = dict(os.environ)
    for item in props.get("ENVIRONMENT", []):
        k, _, v = item.partition("=")
        env[k] = v
    name = re.sub(r"[^A-Za-z0-9_.-]", "_", test["name"])
    log = os.path.join(logs, name + ".%p.log")
    # Valgrind is some 20 to 50 times slower: give every test ten minutes.
    try:
        done = subprocess.run(valgrind + ["--log-file=" + log] + test["command"],
                              cwd=props.get("WORKING_DIRECTORY"), env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600,
                              start_new_session=True)
        code = done.returncode
    except subprocess.TimeoutExpired:
        code = "timeout"
    return test["name"], code

failed, errors = [], []
with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
    for name, code in pool.map(run, tests):
        if code == 99:
            errors.append(name)
        elif code != 0:
            failed.append((name, code))

summary = {"errors": 0, "definite": 0, "processes": 0}
for f in os.listdir(logs):
    if not f.endswith(".log"):
        continue
    text = open(os.path.join(logs, f), errors="replace").read()
    summary["processes"] += 1
    m = re.search(r"ERROR SUMMARY: (\d+) errors", text)
    if m:
        summary["errors"] += int(m.group(1))
    m = re.search(r"definitely lost: ([\d,]+) bytes", text)
    if m and m.group(1) != "0":
        summary["definite"] += 1
print(f"tests: {len(tests)}, processes checked: {summary['processes']}, "
      f"memcheck errors: {summary['errors']}, processes with definite leaks: {summary['definite']}")
for name in errors:
    print("memcheck error:", name)
for name, code in failed:
    print("test failed:", name, "exit", code)
sys.exit(1 if errors or failed else 0)
PY
status=$?
set -e
echo "duration: $(($(date +%s) - start))s"
exit $status
