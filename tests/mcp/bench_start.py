#!/usr/bin/env python3
# Start-up cost of the MCP server beside the sqlite3 command-line program, side by side in one loop.
# Each run of `mondrel --mcp` is a new process: initialize, tools/list, then end of input.
# Usage: tests/mcp/bench_start.py [build/src/mondrel] [runs=40]
# Runs once on every core and once under `taskset -c 0,1`, and prints median and p95 of both.
import json
import os
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

binary = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "../../build/src/mondrel")
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 40

requests = "".join(json.dumps(m) + "\n" for m in [
    {"jsonrpc": "2.0", "id": 1, "method": "initialize",
     "params": {"protocolVersion": "2025-11-25", "capabilities": {}, "clientInfo": {"name": "bench", "version": "1"}}},
    {"jsonrpc": "2.0", "method": "notifications/initialized"},
    {"jsonrpc": "2.0", "id": 2, "method": "tools/list"},
]).encode()


def pct(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, max(0, int(round(p / 100 * len(s) + 0.5)) - 1))]


def timed(cmd, env, stdin):
    t = time.perf_counter()
    r = subprocess.run(cmd, input=stdin, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    ms = (time.perf_counter() - t) * 1000
    if r.returncode != 0:
        sys.exit(f"{cmd[0]} failed ({r.returncode}): {r.stderr.decode(errors='replace')}")
    return ms, r.stdout


def main():
    work = tempfile.mkdtemp(prefix="bench-mcp-start-")
    try:
        data = os.path.join(work, "data")  # a default data folder: nothing in it yet
        os.makedirs(data)
        env = dict(os.environ, MONDREL_DATA_DIR=data, HOME=work)
        db = os.path.join(work, "plain.db")
        sqlite3.connect(db).execute("create table t(x)").connection.commit()
        print(f"{'cores':<8} {'mondrel --mcp median':>21} {'p95':>7} {'sqlite3 median':>15} {'p95':>7} {'ratio':>6}")
        for label, prefix in (("all", []), ("0,1", ["taskset", "-c", "0,1"])):
            ours, plain = [], []
            for _ in range(runs):
                ms, out = timed(prefix + [binary, "--mcp"], env, requests)
                replies = [json.loads(line) for line in out.decode().splitlines()]
                if [r.get("id") for r in replies] != [1, 2] or len(replies[1]["result"]["tools"]) == 0:
                    sys.exit(f"unexpected replies: {out!r}")
                ours.append(ms)
                ms, _ = timed(prefix + ["sqlite3", db, "select 1"], env, b"")
                plain.append(ms)
            m_ours, m_plain = statistics.median(ours), statistics.median(plain)
            print(f"{label:<8} {m_ours:18.1f} ms {pct(ours, 95):7.1f} {m_plain:12.1f} ms {pct(plain, 95):7.1f}"
                  f" {m_ours / m_plain:6.2f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
