#!/usr/bin/env python3
"""Fills data/model-sources.json from the model hub: a release step, run where the hub is
reachable (never in CI, which only checks the file).

    fill-model-sources.py --hub https://huggingface.co [--account NAME]
                          [--voice-base URL] [--runtime-base URL] [--data FILE]

For every repository the data file lists (processor models and support files under the hub
account, card builds by their full id) it pins the newest revision and reads each listed file's
size and SHA-256 from the hub's file listing; a file the hub keeps outside its large-file
store has no digest in the listing and is fetched and hashed instead. Every size must equal the
one the data file already holds: the file names and sizes are the catalogue's, and a hub that
disagrees stops the run. With --voice-base and --runtime-base the speaker model and the graphics
runtime package are fetched from those base addresses ({base}/{file name}) and hashed, and the
package's members are hashed from inside it; sizes that are still 0 (the runtime's, which no
table fixes) are taken from what arrived. Without them those two sections stay as they are.

The hub answers used:
    GET {hub}/api/models/{repo}/revision/main       -> {"sha": "<40 hex digits>", ...}
    GET {hub}/api/models/{repo}/tree/{rev}?recursive=1
        -> [{"type": "file", "path": "onnx/x.onnx", "size": N,
             "lfs": {"oid": "<64 hex digits>", "size": N}}, {"type": "directory", ...}, ...]
       (further pages through a Link header with rel="next")
    GET {hub}/{repo}/resolve/{rev}/{path}            -> the file itself

The data file is written only when everything succeeded, in a fixed order (the data file's own
order of sources and files, keys in a fixed order, two-space indentation), and only after the
same check the build runs. Any failure: a message on standard error, exit status 1, and the data
file untouched.
"""
import argparse
import hashlib
import importlib.util
import json
import os
import re
import sys
import tempfile
import urllib.error
import urllib.request
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
USER_AGENT = "QuevraVoice-release/1"
PIECE = 1 << 20
TIMEOUT = 60


def _load_checker():
    found = importlib.util.spec_from_file_location("check_model_sources", os.path.join(HERE, "check-model-sources.py"))
    mod = importlib.util.module_from_spec(found)
    found.loader.exec_module(mod)
    return mod


check = _load_checker()


class Failure(Exception):
    pass


def _open(url):
    req = urllib.request.Request(url, headers={"User-Agent": USER_AGENT})
    try:
        return urllib.request.urlopen(req, timeout=TIMEOUT)
    except urllib.error.HTTPError as e:
        raise Failure("%s answered %d" % (url, e.code))
    except (urllib.error.URLError, OSError) as e:
        raise Failure("%s: %s" % (url, getattr(e, "reason", e)))


def get_json(url):
    """The JSON body of a GET and its next-page address, if any."""
    with _open(url) as r:
        body = r.read()
        nxt = None
        for part in (r.headers.get("Link") or "").split(","):
            m = re.match(r'\s*<([^>]*)>\s*;\s*rel="?next"?', part)
            if m:
                nxt = urllib.request.urljoin(url, m.group(1))
    try:
        return json.loads(body.decode("utf-8")), nxt
    except (UnicodeDecodeError, ValueError) as e:
        raise Failure("%s: not a JSON answer (%s)" % (url, e))


def fetch_to(url, out):
    """Streams a GET into an open file; the byte count and the SHA-256."""
    h = hashlib.sha256()
    n = 0
    with _open(url) as r:
        while True:
            piece = r.read(PIECE)
            if not piece:
                break
            out.write(piece)
            h.update(piece)
            n += len(piece)
    return n, h.hexdigest()


def fetch_digest(url):
    with open(os.devnull, "wb") as sink:
        return fetch_to(url, sink)


def pin_revision(hub, repo):
    answer, _ = get_json("%s/api/models/%s/revision/main" % (hub, repo))
    sha = answer.get("sha") if isinstance(answer, dict) else None
    if not isinstance(sha, str) or check.HEX40.fullmatch(sha) is None:
        raise Failure("%s: the hub's revision is not 40 lower-case hex digits: %r" % (repo, sha))
    return sha


def listing(hub, repo, rev):
    """path -> (size, sha256 or None) for every file of the repository at the revision."""
    out = {}
    url = "%s/api/models/%s/tree/%s?recursive=1" % (hub, repo, rev)
    while url:
        page, url = get_json(url)
        if not isinstance(page, list):
            raise Failure("%s: the file listing is not a list" % repo)
        for e in page:
            if not isinstance(e, dict) or e.get("type", "file") != "file":
                continue
            path = e.get("path")
            lfs = e.get("lfs")
            if isinstance(lfs, dict):
                size, oid = lfs.get("size", e.get("size")), lfs.get("oid")
                if isinstance(oid, str) and oid.startswith("sha256:"):
                    oid = oid[len("sha256:"):]
            else:
                size, oid = e.get("size"), None
            if not isinstance(path, str) or isinstance(size, bool) or not isinstance(size, int):
                raise Failure("%s: a listing entry without a path or size: %r" % (repo, e))
            if oid is not None and (not isinstance(oid, str) or check.HEX64.fullmatch(oid) is None):
                raise Failure("%s/%s: the hub's digest is not 64 lower-case hex digits: %r" % (repo, path, oid))
            out[path] = (size, oid)
    return out


def fill_source(hub, repo, src):
    rev = pin_revision(hub, repo)
    files = []
    if src["files"]:
        listed = listing(hub, repo, rev)
        for f in src["files"]:
            name = f["name"]
            if name not in listed:
                raise Failure("%s: the hub lists no %s at %s" % (repo, name, rev))
            size, digest = listed[name]
            if size != f["size"]:
                raise Failure("%s/%s: the hub has %d bytes, the catalogue %d" % (repo, name, size, f["size"]))
            if digest is None:
                got, digest = fetch_digest("%s/%s/resolve/%s/%s" % (hub, repo, rev, name))
                if got != size:
                    raise Failure("%s/%s: %d bytes arrived, the listing says %d" % (repo, name, got, size))
            files.append(file_obj(name, size, digest))
    return rev, files


def sized(where, expected, got):
    """The size to record: the data file's when it has one (it must match), else what arrived."""
    if expected and got != expected:
        raise Failure("%s: %d bytes arrived, the catalogue says %d" % (where, got, expected))
    if got == 0:
        raise Failure("%s: empty" % where)
    return got


def fill_speaker(base, sp):
    f = sp["file"]
    url = "%s/%s" % (base, f["name"])
    got, digest = fetch_digest(url)
    return file_obj(f["name"], sized(url, f["size"], got), digest)


def fill_runtime(base, rt):
    pkg = rt["package"]
    url = "%s/%s" % (base, pkg["name"])
    with tempfile.TemporaryFile() as tmp:
        got, digest = fetch_to(url, tmp)
        package = file_obj(pkg["name"], sized(url, pkg["size"], got), digest)
        tmp.seek(0)
        members = []
        try:
            with zipfile.ZipFile(tmp) as z:
                for m in rt["members"]:
                    where = "%s: %s" % (pkg["name"], m["archive_path"])
                    try:
                        info = z.getinfo(m["archive_path"])
                    except KeyError:
                        raise Failure("%s is not in the package" % where)
                    h = hashlib.sha256()
                    n = 0
                    with z.open(info) as r:
                        while True:
                            piece = r.read(PIECE)
                            if not piece:
                                break
                            h.update(piece)
                            n += len(piece)
                    members.append({"archive_path": m["archive_path"], "name": m["name"],
                                    "size": sized(where, m["size"], n), "sha256": h.hexdigest()})
        except zipfile.BadZipFile as e:
            raise Failure("%s is not a ZIP package: %s" % (url, e))
    return package, members


def file_obj(name, size, sha256):
    return {"name": name, "size": size, "sha256": sha256}


def source_obj(src, keys, revision, files):
    out = {}
    for k in keys:
        out[k] = src[k]
    out["revision"] = revision
    out["files"] = [file_obj(f["name"], f["size"], f["sha256"]) for f in files]
    return out


def fill(doc, hub, account, voice_base, runtime_base, say):
    """The filled document, in the fixed order."""
    hub = hub.rstrip("/")
    account = account or doc["hub_account"]
    if not account:
        raise Failure("the data file names no hub account: pass --account")
    if not check.is_plain(account):
        raise Failure("not a hub account: %r" % account)
    out = {"hub_account": account}
    for section, keys, full in (("models", check.MODEL_KEYS, False), ("support", check.SUPPORT_KEYS, False),
                                ("card_builds", check.MODEL_KEYS, True)):
        filled = []
        for src in doc[section]:
            repo = src["repo"] if full else "%s/%s" % (account, src["repo"])
            say("%s: pinning %s" % (section, repo))
            rev, files = fill_source(hub, repo, src)
            filled.append(source_obj(src, keys, rev, files))
        out[section] = filled

    sp = doc["speaker_model"]
    if voice_base:
        say("speaker model: fetching from %s" % voice_base)
        out["speaker_model"] = {"label": sp["label"], "file": fill_speaker(voice_base.rstrip("/"), sp)}
    else:
        say("speaker model: no --voice-base, left as it is")
        out["speaker_model"] = {"label": sp["label"], "file": file_obj(**sp["file"])}

    rt = doc["graphics_runtime"]
    if runtime_base:
        say("graphics runtime: fetching from %s" % runtime_base)
        package, members = fill_runtime(runtime_base.rstrip("/"), rt)
    else:
        say("graphics runtime: no --runtime-base, left as it is")
        package = file_obj(**rt["package"])
        members = [{k: m[k] for k in check.MEMBER_KEYS} for m in rt["members"]]
    out["graphics_runtime"] = {"version": rt["version"], "package": package, "members": members}
    return out


def format_document(doc):
    return json.dumps(doc, indent=2, ensure_ascii=False) + "\n"


def main(argv):
    ap = argparse.ArgumentParser(description="Pins model-hub revisions and digests into the data file.")
    ap.add_argument("--hub", required=True, help="the model hub's base address")
    ap.add_argument("--account", default="", help="the hub account of the processor and support repositories")
    ap.add_argument("--voice-base", default="", help="base address of the speaker model")
    ap.add_argument("--runtime-base", default="", help="base address of the graphics runtime package")
    ap.add_argument("--data", default=os.path.join(os.path.dirname(HERE), "data", "model-sources.json"))
    args = ap.parse_args(argv[1:])

    def say(line):
        print(line, file=sys.stderr)

    try:
        with open(args.data, "rb") as f:
            text = f.read().decode("utf-8")
        faults = check.check_text(text)
        if faults:
            raise Failure("%s is not sound: %s" % (args.data, "; ".join(faults)))
        doc = fill(check.load_text(text), args.hub, args.account, args.voice_base, args.runtime_base, say)
        out = format_document(doc)
        faults = check.check_text(out)
        if faults:
            raise Failure("the filled file would not pass the build's check: %s" % "; ".join(faults))
    except (Failure, OSError, UnicodeDecodeError) as e:
        print("fill-model-sources: %s" % e, file=sys.stderr)
        return 1

    folder = os.path.dirname(os.path.abspath(args.data))
    fd, tmp = tempfile.mkstemp(prefix=".model-sources.", suffix=".tmp", dir=folder)
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write(out)
        os.chmod(tmp, 0o644)
        os.replace(tmp, args.data)
    except OSError as e:
        os.unlink(tmp)
        print("fill-model-sources: can't write %s: %s" % (args.data, e), file=sys.stderr)
        return 1
    say("wrote %s" % args.data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
