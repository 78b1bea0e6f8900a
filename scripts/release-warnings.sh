#!/usr/bin/env bash
# The warning check of the optimised (Release) build, at a fraction of its cost: compiles the
# sources listed in scripts/release-warnings.txt (those the Release build has warned about:
# GCC's overlap and overflow analysis at -O3 sees things -O2 does not) with the Release flags,
# through the compiler cache, and fails when any of them warns. Reuses the compile commands of
# build/ (scripts/test.sh configures it), with "-O3 -DNDEBUG" in place of "-O2 -g -DNDEBUG".
#   --all   compiles every source of build/ instead (the whole Release build's warnings,
#           without linking; slow on a small machine)
# A source that warns in a full Release build goes into the list along with the fix.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/build-env.sh"
all=0
for a in "$@"; do
  case "$a" in
    --all) all=1 ;;
    *) echo "release-warnings.sh: unknown argument $a" >&2; exit 2 ;;
  esac
done
commands="$root/build/compile_commands.json"
if [[ ! -e "$commands" ]]; then
  echo "release-warnings.sh: $commands is missing: run scripts/test.sh (or configure build/) first" >&2
  exit 2
fi

exec python3 - "$commands" "$root" "$all" "$(command -v ccache || true)" "$(nproc)" <<'PY'
import concurrent.futures, json, os, shlex, subprocess, sys, tempfile

commands, root, everything, launcher, jobs = sys.argv[1:]
wanted = None
if everything != "1":
    with open(os.path.join(root, "scripts/release-warnings.txt")) as f:
        wanted = {os.path.join(root, l.strip()) for l in f if l.strip() and not l.startswith("#")}

out = tempfile.mkdtemp(prefix="release-warnings-")
todo, seen = [], set()
for e in json.load(open(commands)):
    f = os.path.normpath(os.path.join(e["directory"], e["file"]))
    if (wanted is not None and f not in wanted) or f in seen or not f.endswith((".cpp", ".cc")):
        continue
    seen.add(f)
    args = shlex.split(e["command"])
    flags, skip = [], False
    for a in args[1:]:
        if skip:
            skip = False
        elif a in ("-o", "-MF", "-MT"):
            skip = True
        elif a not in ("-MD", "-O2", "-g"):
            flags.append(a)
    obj = os.path.join(out, "%d.o" % len(todo))
    cmd = ([launcher] if launcher else []) + [args[0], "-O3", "-DNDEBUG"] + flags + ["-o", obj]
    todo.append((f, e["directory"], cmd))
if wanted is not None and wanted - seen:
    sys.exit("release-warnings.sh: listed but not built in build/: " + " ".join(sorted(wanted - seen)))

print("release-warnings: compiling %d sources with the Release flags" % len(todo), flush=True)

def run(item):
    f, directory, cmd = item
    r = subprocess.run(cmd, cwd=directory, capture_output=True, text=True)
    return f, r.returncode, r.stderr

bad = 0
with concurrent.futures.ThreadPoolExecutor(int(jobs)) as pool:
    for f, rc, err in pool.map(run, todo):
        warnings = sum(1 for l in err.splitlines() if "warning:" in l)
        if rc != 0 or warnings:
            bad += 1
            print(err, end="")
            print("release-warnings: %s: %d warning(s)%s" % (os.path.relpath(f, root), warnings,
                                                            "" if rc == 0 else ", failed"), flush=True)
for name in os.listdir(out):
    os.remove(os.path.join(out, name))
os.rmdir(out)
if bad:
    sys.exit("release-warnings: %d of %d sources warn with the Release flags" % (bad, len(todo)))
print("release-warnings: no warnings in %d sources" % len(todo))
PY
