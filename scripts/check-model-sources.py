#!/usr/bin/env python3
"""Checks data/model-sources.json, the file that says where every local model file comes from
and what it must hash to. The build runs this before it compiles the file into the program, so
a malformed entry fails the build instead of reaching a download.

    check-model-sources.py FILE

Exit status 0 when the file is sound; 1 with one line per fault on standard error otherwise.

The rules: the exact keys below and no others, no key twice in one object; a digest is empty
or 64 lower-case hexadecimal digits; a revision is empty or 40 lower-case hexadecimal digits;
a file name is a relative path of plain segments ("onnx/x.onnx"; no "..", ".", empty segment,
leading "/" or backslash); repository names, the account, labels and versions are plain names;
sizes are whole numbers, 0 only while the digest is still empty; ids and file names are unique;
a source whose files have digests is pinned to a revision, and pinned repositories under the
hub account need the account.

scripts/fill-model-sources.py loads this file as a module and checks what it writes with it.
"""
import json
import re
import sys

HEX64 = re.compile(r"[0-9a-f]{64}")
HEX40 = re.compile(r"[0-9a-f]{40}")
PLAIN = re.compile(r"[A-Za-z0-9._+-]+")
MAX_SIZE = (1 << 63) - 1

FILE_KEYS = ["name", "size", "sha256"]
MODEL_KEYS = ["id", "repo", "revision", "files"]
SUPPORT_KEYS = ["repo", "revision", "files"]
SPEAKER_KEYS = ["label", "file"]
RUNTIME_KEYS = ["version", "package", "members"]
MEMBER_KEYS = ["archive_path", "name", "size", "sha256"]
TOP_KEYS = ["hub_account", "models", "support", "card_builds", "speaker_model", "graphics_runtime"]


class DuplicateKey(ValueError):
    pass


def _pairs(pairs):
    out = {}
    for k, v in pairs:
        if k in out:
            raise DuplicateKey("duplicate key `%s`" % k)
        out[k] = v
    return out


def _no_constant(name):
    raise ValueError("`%s` is not JSON" % name)


def load_text(text):
    """The parsed document; ValueError on bad JSON or a repeated key."""
    return json.loads(text, object_pairs_hook=_pairs, parse_constant=_no_constant)


def is_plain(s):
    return isinstance(s, str) and PLAIN.fullmatch(s) is not None and s not in (".", "..")


def is_relative_name(s):
    if not isinstance(s, str) or not s or s.startswith("/") or "\\" in s:
        return False
    return all(is_plain(seg) for seg in s.split("/"))


class Checker:
    def __init__(self):
        self.faults = []

    def fault(self, where, what):
        self.faults.append("%s: %s" % (where, what))

    def keys(self, where, obj, keys):
        if not isinstance(obj, dict):
            self.fault(where, "not an object")
            return False
        for k in obj:
            if k not in keys:
                self.fault(where, "unknown key `%s`" % k)
        missing = [k for k in keys if k not in obj]
        for k in missing:
            self.fault(where, "missing key `%s`" % k)
        return not missing

    def array(self, where, v):
        if not isinstance(v, list):
            self.fault(where, "not an array")
            return []
        return v

    def size_and_digest(self, where, obj):
        size, digest = obj["size"], obj["sha256"]
        if isinstance(size, bool) or not isinstance(size, int) or size < 0 or size > MAX_SIZE:
            self.fault(where + ".size", "not a whole number of bytes")
        if not isinstance(digest, str) or (digest and HEX64.fullmatch(digest) is None):
            self.fault(where + ".sha256", "not empty and not 64 lower-case hex digits")
        elif digest and size == 0:
            self.fault(where + ".size", "0 with a digest")

    def file(self, where, obj):
        if not self.keys(where, obj, FILE_KEYS):
            return None
        if not is_relative_name(obj["name"]):
            self.fault(where + ".name", "not a relative file name: %r" % (obj["name"],))
        self.size_and_digest(where, obj)
        return obj["name"]

    def files(self, where, v):
        seen = set()
        for i, f in enumerate(self.array(where, v)):
            name = self.file("%s[%d]" % (where, i), f)
            if isinstance(name, str):
                if name in seen:
                    self.fault("%s[%d].name" % (where, i), "listed twice: %s" % name)
                seen.add(name)

    def revision(self, where, v):
        if not isinstance(v, str) or (v and HEX40.fullmatch(v) is None):
            self.fault(where, "not empty and not 40 lower-case hex digits")

    def source(self, where, obj, keys, repo_ok, ids):
        if not self.keys(where, obj, keys):
            return
        if "id" in keys:
            if not is_plain(obj["id"]):
                self.fault(where + ".id", "not a plain name")
            elif obj["id"] in ids:
                self.fault(where + ".id", "listed twice: %s" % obj["id"])
            else:
                ids.add(obj["id"])
        if not repo_ok(obj["repo"]):
            self.fault(where + ".repo", "not a repository name: %r" % (obj["repo"],))
        self.revision(where + ".revision", obj["revision"])
        self.files(where + ".files", obj["files"])
        # A digest is only worth something for the files of a pinned revision.
        files = obj["files"] if isinstance(obj["files"], list) else []
        if obj["revision"] == "" and any(isinstance(f, dict) and f.get("sha256") for f in files):
            self.fault(where + ".revision", "empty while its files have digests")

    def document(self, doc):
        if not self.keys("top", doc, TOP_KEYS):
            return
        account = doc["hub_account"]
        if not isinstance(account, str) or (account and not is_plain(account)):
            self.fault("hub_account", "not empty and not a plain name")
        ids = set()
        for i, m in enumerate(self.array("models", doc["models"])):
            self.source("models[%d]" % i, m, MODEL_KEYS, is_plain, ids)
        for i, s in enumerate(self.array("support", doc["support"])):
            self.source("support[%d]" % i, s, SUPPORT_KEYS, is_plain, set())
        # Repositories under the account can only be pinned once the account is known.
        under_account = [x for x in doc["models"] + doc["support"] if isinstance(x, dict)] \
            if isinstance(doc["models"], list) and isinstance(doc["support"], list) else []
        if account == "" and any(x.get("revision") for x in under_account):
            self.fault("hub_account", "empty while repositories under it are pinned")
        card_ids = set()

        def owner_and_name(r):
            return isinstance(r, str) and r.count("/") == 1 and all(is_plain(p) for p in r.split("/"))

        for i, c in enumerate(self.array("card_builds", doc["card_builds"])):
            self.source("card_builds[%d]" % i, c, MODEL_KEYS, owner_and_name, card_ids)
        for cid in sorted(card_ids - ids):
            self.fault("card_builds", "%s is not in models" % cid)

        sp = doc["speaker_model"]
        if self.keys("speaker_model", sp, SPEAKER_KEYS):
            if not is_plain(sp["label"]):
                self.fault("speaker_model.label", "not a plain name")
            self.file("speaker_model.file", sp["file"])

        rt = doc["graphics_runtime"]
        if self.keys("graphics_runtime", rt, RUNTIME_KEYS):
            if not is_plain(rt["version"]):
                self.fault("graphics_runtime.version", "not a plain name")
            self.file("graphics_runtime.package", rt["package"])
            seen = set()
            for i, m in enumerate(self.array("graphics_runtime.members", rt["members"])):
                where = "graphics_runtime.members[%d]" % i
                if not self.keys(where, m, MEMBER_KEYS):
                    continue
                if not is_relative_name(m["archive_path"]):
                    self.fault(where + ".archive_path", "not a relative file name: %r" % (m["archive_path"],))
                if not is_relative_name(m["name"]):
                    self.fault(where + ".name", "not a relative file name: %r" % (m["name"],))
                elif m["name"] in seen:
                    self.fault(where + ".name", "listed twice: %s" % m["name"])
                else:
                    seen.add(m["name"])
                self.size_and_digest(where, m)


def check_document(doc):
    """The faults of a parsed document, one sentence each; empty when it is sound."""
    c = Checker()
    c.document(doc)
    return c.faults


def check_text(text):
    try:
        doc = load_text(text)
    except ValueError as e:
        return ["not valid JSON: %s" % e]
    return check_document(doc)


def main(argv):
    if len(argv) != 2:
        print("usage: check-model-sources.py FILE", file=sys.stderr)
        return 2
    path = argv[1]
    try:
        with open(path, "rb") as f:
            raw = f.read()
        text = raw.decode("utf-8")
    except (OSError, UnicodeDecodeError) as e:
        print("%s: can't be read: %s" % (path, e), file=sys.stderr)
        return 1
    faults = check_text(text)
    for line in faults:
        print("%s: %s" % (path, line), file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
