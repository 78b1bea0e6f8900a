#!/usr/bin/env python3
# Desktop start to "core-ready": the time from starting `mondrel` under a private X server until the
# search index thread (started right before "core-ready" is sent) shows among its threads.
# Usage: dbus-run-session -- tests/mcp/bench_desktop_start.py [build/src/mondrel ...] [--runs N]
# Several executables are timed in turns, in one loop; each runs on every core and under `taskset -c 0,1`.
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

args = sys.argv[1:]
runs = 15
if "--runs" in args:
    i = args.index("--runs")
    runs = int(args[i + 1])
    del args[i:i + 2]
binaries = args or [os.path.join(os.path.dirname(__file__), "../../build/src/mondrel")]


def pct(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, max(0, int(round(p / 100 * len(s) + 0.5)) - 1))]


def index_thread_started(pid):
    try:
        for tid in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                # "qvr-search-index", cut to the kernel's 15 characters of a thread name.
                if f.read().strip() == "qvr-search-index"[:15]:
                    return True
    except OSError:
        pass
    return False


def start_once(prefix, binary, env):
    t0 = time.perf_counter()
    p = subprocess.Popen(prefix + [binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        while not index_thread_started(p.pid):
            if p.poll() is not None:
                sys.exit(f"{binary} ended with {p.returncode} before core-ready")
            if time.perf_counter() - t0 > 60:
                sys.exit(f"{binary}: no core-ready within 60 s")
            time.sleep(0.0005)
        return (time.perf_counter() - t0) * 1000
    finally:
        p.send_signal(signal.SIGTERM)
        try:
            p.wait(10)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


def main():
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1920x1080x24"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    display = ":" + xvfb.stdout.readline().decode().strip()
    work = tempfile.mkdtemp(prefix="bench-desktop-start-")
    try:
        print(f"{'cores':<6} {'median':>8} {'p95':>8}  executable")
        for label, prefix in (("all", []), ("0,1", ["taskset", "-c", "0,1"])):
            times = {b: [] for b in binaries}
            envs = {}
            for k, b in enumerate(binaries):
                data = os.path.join(work, f"data{k}-{label}")
                os.makedirs(data)
                envs[b] = dict(os.environ, MONDREL_DATA_DIR=data, DISPLAY=display, HOME=work)
                start_once(prefix, b, envs[b])  # the first start makes the data folder
            for _ in range(runs):
                for b in binaries:
                    times[b].append(start_once(prefix, b, envs[b]))
            for b in binaries:
                print(f"{label:<6} {statistics.median(times[b]):7.1f}  {pct(times[b], 95):7.1f}  {b}")
    finally:
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
