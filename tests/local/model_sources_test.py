#!/usr/bin/env python3
"""The model-sources data file's check (the step that fails the build) and the release script
that fills the file from a model hub, run against a fake hub on 127.0.0.1.

    model_sources_test.py SCRIPTS_DIR DATA_FILE [unittest arguments]
"""
import hashlib
import io
import json
import os
import subprocess
import sys
import tempfile
import threading
import unittest
import zipfile
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

SCRIPTS = os.path.abspath(sys.argv[1])
DATA = os.path.abspath(sys.argv[2])
CHECK = os.path.join(SCRIPTS, "check-model-sources.py")
FILL = os.path.join(SCRIPTS, "fill-model-sources.py")

REV_A = "1" * 40
REV_B = "2" * 40
REV_C = "3" * 40
REV_D = "4" * 40


def sha(b):
    return hashlib.sha256(b).hexdigest()


def run(script, *args):
    return subprocess.run([sys.executable, script, *args], capture_output=True, text=True, timeout=120)


def write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def read(path):
    with open(path, "rb") as f:
        return f.read()


# ---- The check ----

def good_doc():
    return {
        "hub_account": "",
        "models": [{"id": "m1", "repo": "model-one", "revision": "", "files": [
            {"name": "onnx/enc.onnx", "size": 10, "sha256": ""}]}],
        "support": [{"repo": "vad", "revision": "", "files": [{"name": "vad.onnx", "size": 5, "sha256": ""}]}],
        "card_builds": [{"id": "m1", "repo": "owner/model-one-card", "revision": "", "files": []}],
        "speaker_model": {"label": "voice-model-1", "file": {"name": "voice.onnx", "size": 7, "sha256": ""}},
        "graphics_runtime": {"version": "1.0.0", "package": {"name": "rt.zip", "size": 0, "sha256": ""},
                             "members": [{"archive_path": "rt/lib.so", "name": "lib.so", "size": 0, "sha256": ""}]},
    }


class CheckTest(unittest.TestCase):
    def check_doc(self, doc_or_text):
        with tempfile.TemporaryDirectory() as d:
            p = os.path.join(d, "model-sources.json")
            write(p, doc_or_text if isinstance(doc_or_text, str) else json.dumps(doc_or_text, indent=2))
            return run(CHECK, p)

    def test_the_committed_file_and_a_filled_one_pass(self):
        r = run(CHECK, DATA)
        self.assertEqual(r.returncode, 0, r.stderr)
        doc = good_doc()
        doc["hub_account"] = "acct"
        doc["models"][0]["revision"] = REV_A
        doc["models"][0]["files"][0]["sha256"] = "0123456789abcdef" * 4
        r = self.check_doc(doc)
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_bad_files_are_refused_with_the_fault_named(self):
        def with_(change):
            d = good_doc()
            change(d)
            return d

        def set_file(d, key, value):
            d["models"][0]["files"][0][key] = value

        cases = [
            ("upper-case digest", with_(lambda d: set_file(d, "sha256", "ABCDEF0123456789" * 4)),
             "models[0].files[0].sha256: not empty and not 64 lower-case hex digits"),
            ("short digest", with_(lambda d: set_file(d, "sha256", "ab" * 31)),
             "models[0].files[0].sha256: not empty"),
            ("name leaving the folder", with_(lambda d: set_file(d, "name", "../x")),
             "models[0].files[0].name: not a relative file name: '../x'"),
            ("absolute name", with_(lambda d: set_file(d, "name", "/etc/x")), "not a relative file name"),
            ("dot segment", with_(lambda d: set_file(d, "name", "onnx/./x")), "not a relative file name"),
            ("backslash", with_(lambda d: set_file(d, "name", "..\\x")), "not a relative file name"),
            ("member leaving the folder",
             with_(lambda d: d["graphics_runtime"]["members"][0].__setitem__("name", "../../lib.so")),
             "graphics_runtime.members[0].name: not a relative file name"),
            ("39-digit revision", with_(lambda d: d["support"][0].__setitem__("revision", "a" * 39)),
             "support[0].revision: not empty and not 40 lower-case hex digits"),
            ("upper-case revision", with_(lambda d: d["support"][0].__setitem__("revision", "A" * 40)),
             "support[0].revision"),
            ("repository with a path", with_(lambda d: d["models"][0].__setitem__("repo", "../other")),
             "models[0].repo: not a repository name"),
            ("card build without owner", with_(lambda d: d["card_builds"][0].__setitem__("repo", "card")),
             "card_builds[0].repo: not a repository name"),
            ("size as text", with_(lambda d: set_file(d, "size", "10")), "models[0].files[0].size"),
            ("negative size", with_(lambda d: set_file(d, "size", -1)), "models[0].files[0].size"),
            ("digest with size 0",
             with_(lambda d: (set_file(d, "size", 0), set_file(d, "sha256", "a" * 64),
                              d["models"][0].__setitem__("revision", REV_A), d.__setitem__("hub_account", "acct"))),
             "models[0].files[0].size: 0 with a digest"),
            ("unknown key", with_(lambda d: d["models"][0].__setitem__("url", "x")), "unknown key `url`"),
            ("missing key", with_(lambda d: d["speaker_model"].pop("label")), "missing key `label`"),
            ("file listed twice", with_(lambda d: d["models"][0]["files"].append(dict(d["models"][0]["files"][0]))),
             "listed twice: onnx/enc.onnx"),
            ("digest without a revision", with_(lambda d: set_file(d, "sha256", "a" * 64)),
             "models[0].revision: empty while its files have digests"),
            ("pinned without an account", with_(lambda d: d["support"][0].__setitem__("revision", REV_A)),
             "hub_account: empty while repositories under it are pinned"),
            ("card build of no model", with_(lambda d: d["card_builds"][0].__setitem__("id", "m9")),
             "m9 is not in models"),
        ]
        for what, doc, expected in cases:
            with self.subTest(what):
                r = self.check_doc(doc)
                self.assertEqual(r.returncode, 1, what)
                self.assertIn(expected, r.stderr)
        r = self.check_doc('{"hub_account": "", "hub_account": ""}')
        self.assertEqual(r.returncode, 1)
        self.assertIn("duplicate key `hub_account`", r.stderr)


# ---- The fill script against a fake hub ----

ENC = bytes(range(256)) * 40          # 10240 bytes, in the large-file store
TOK = b"invented tokens\n" * 10        # 160 bytes, kept outside it: hashed by download
VAD = b"v" * 321
CARD = b"card weights" * 100
CFG = b'{"invented": true}\n'
VOICE = b"speaker model bytes" * 9
LIB = b"\x7fELF invented library" * 50
LICENCE = b"Invented licence.\n"


def runtime_zip():
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        z.writestr("rt-1.0.0/lib/lib.so.1.0.0", LIB)
        z.writestr("rt-1.0.0/LICENSE", LICENCE)
        z.writestr("rt-1.0.0/README", b"not listed")
    return buf.getvalue()


RT_ZIP = runtime_zip()


def catalogue():
    """A small data file in the committed file's shape (sizes as the catalogue fixes them)."""
    return {
        "hub_account": "",
        "models": [
            {"id": "m1", "repo": "model-one", "revision": "", "files": [
                {"name": "onnx/enc.onnx", "size": len(ENC), "sha256": ""},
                {"name": "tokens.txt", "size": len(TOK), "sha256": ""}]},
            {"id": "m2", "repo": "model-two", "revision": "", "files": []},
        ],
        "support": [{"repo": "vad", "revision": "", "files": [{"name": "vad.onnx", "size": len(VAD), "sha256": ""}]}],
        "card_builds": [{"id": "m1", "repo": "cards/model-one-card", "revision": "", "files": [
            {"name": "onnx/card.onnx", "size": len(CARD), "sha256": ""},
            {"name": "config.json", "size": len(CFG), "sha256": ""}]}],
        "speaker_model": {"label": "voice-model-1", "file": {"name": "voice.onnx", "size": len(VOICE), "sha256": ""}},
        "graphics_runtime": {"version": "1.0.0", "package": {"name": "rt.zip", "size": 0, "sha256": ""},
                             "members": [
                                 {"archive_path": "rt-1.0.0/lib/lib.so.1.0.0", "name": "lib.so", "size": len(LIB),
                                  "sha256": ""},
                                 {"archive_path": "rt-1.0.0/LICENSE", "name": "LICENSE.txt", "size": 0,
                                  "sha256": ""}]},
    }


def lfs(path, data):
    return {"type": "file", "oid": "f" * 40, "size": 132, "path": path,
            "lfs": {"oid": sha(data), "size": len(data), "pointerSize": 132}}


def plain(path, data):
    return {"type": "file", "oid": "e" * 40, "size": len(data), "path": path}


class FakeHub:
    """Revisions, listings (in an order of its own, with files nobody asked for, the card
    listing split over two pages) and files, recording every request line."""

    def __init__(self):
        self.revisions = {"acct/model-one": REV_A, "acct/model-two": REV_B, "acct/vad": REV_C,
                          "cards/model-one-card": REV_D}
        self.trees = {
            ("acct/model-one", REV_A): [plain("README.md", b"readme"), plain("tokens.txt", TOK),
                                        {"type": "directory", "path": "onnx", "oid": "d" * 40, "size": 0},
                                        lfs("onnx/enc.onnx", ENC), lfs("onnx/other.onnx", b"x")],
            ("acct/vad", REV_C): [lfs("vad.onnx", VAD)],
            ("cards/model-one-card", REV_D): [plain("config.json", CFG), lfs("onnx/card.onnx", CARD)],
        }
        self.files = {"/acct/model-one/resolve/%s/tokens.txt" % REV_A: TOK,
                      "/cards/model-one-card/resolve/%s/config.json" % REV_D: CFG,
                      "/voices/voice.onnx": VOICE, "/runtimes/rt.zip": RT_ZIP}
        self.requests = []
        hub = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *a):
                pass

            def send(self, status, body, headers=()):
                self.send_response(status)
                for k, v in headers:
                    self.send_header(k, v)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                hub.requests.append(self.path)
                parts = urlsplit(self.path)
                path = parts.path
                if path.startswith("/api/models/") and path.endswith("/revision/main"):
                    repo = path[len("/api/models/"):-len("/revision/main")]
                    if repo in hub.revisions:
                        return self.send(200, json.dumps({"id": repo, "sha": hub.revisions[repo]}).encode())
                    return self.send(404, b'{"error": "Repository not found"}')
                if path.startswith("/api/models/") and "/tree/" in path:
                    repo, rev = path[len("/api/models/"):].split("/tree/")
                    tree = hub.trees.get((repo, rev))
                    if tree is None or parts.query not in ("recursive=1", "recursive=1&cursor=2"):
                        return self.send(404, b"{}")
                    if repo.startswith("cards/"):
                        if parts.query == "recursive=1":
                            nxt = '<%s?recursive=1&cursor=2>; rel="next"' % path
                            return self.send(200, json.dumps(tree[:1]).encode(), [("Link", nxt)])
                        return self.send(200, json.dumps(tree[1:]).encode())
                    return self.send(200, json.dumps(tree).encode())
                if path in hub.files:
                    return self.send(200, hub.files[path])
                return self.send(404, b"not here")

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.base = "http://127.0.0.1:%d" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join()


def expected_doc():
    d = catalogue()
    d["hub_account"] = "acct"
    d["models"][0]["revision"] = REV_A
    d["models"][0]["files"][0]["sha256"] = sha(ENC)
    d["models"][0]["files"][1]["sha256"] = sha(TOK)
    d["models"][1]["revision"] = REV_B
    d["support"][0]["revision"] = REV_C
    d["support"][0]["files"][0]["sha256"] = sha(VAD)
    d["card_builds"][0]["revision"] = REV_D
    d["card_builds"][0]["files"][0]["sha256"] = sha(CARD)
    d["card_builds"][0]["files"][1]["sha256"] = sha(CFG)
    d["speaker_model"]["file"]["sha256"] = sha(VOICE)
    rt = d["graphics_runtime"]
    rt["package"]["size"] = len(RT_ZIP)
    rt["package"]["sha256"] = sha(RT_ZIP)
    rt["members"][0]["sha256"] = sha(LIB)
    rt["members"][1]["size"] = len(LICENCE)
    rt["members"][1]["sha256"] = sha(LICENCE)
    return d


class FillTest(unittest.TestCase):
    def setUp(self):
        self.hub = FakeHub()
        self.dir = tempfile.TemporaryDirectory()
        self.data = os.path.join(self.dir.name, "model-sources.json")

    def tearDown(self):
        self.hub.close()
        self.dir.cleanup()

    def fill(self, doc, *extra):
        # Keys deliberately out of the fixed order: the output must not follow them.
        write(self.data, json.dumps(doc, indent=4, sort_keys=True))
        return run(FILL, "--hub", self.hub.base, "--data", self.data, *extra)

    def full(self):
        return ("--account", "acct", "--voice-base", self.hub.base + "/voices",
                "--runtime-base", self.hub.base + "/runtimes")

    def test_writes_every_revision_and_digest_in_the_fixed_order(self):
        r = self.fill(catalogue(), *self.full())
        self.assertEqual(r.returncode, 0, r.stderr)
        out = read(self.data).decode("utf-8")
        self.assertEqual(out, json.dumps(expected_doc(), indent=2) + "\n")
        self.assertEqual(run(CHECK, self.data).returncode, 0)
        # The small file outside the large-file store was fetched at the pinned revision.
        self.assertIn("/acct/model-one/resolve/%s/tokens.txt" % REV_A, self.hub.requests)
        self.assertIn("/api/models/cards/model-one-card/tree/%s?recursive=1&cursor=2" % REV_D, self.hub.requests)

        # Run again on its own output: the same bytes.
        again = run(FILL, "--hub", self.hub.base, "--data", self.data, "--voice-base", self.hub.base + "/voices",
                    "--runtime-base", self.hub.base + "/runtimes")
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertEqual(read(self.data).decode("utf-8"), out)

    def test_without_the_fixed_locations_those_sections_stay(self):
        r = self.fill(catalogue(), "--account", "acct")
        self.assertEqual(r.returncode, 0, r.stderr)
        got = json.loads(read(self.data))
        want = expected_doc()
        want["speaker_model"] = catalogue()["speaker_model"]
        want["graphics_runtime"] = catalogue()["graphics_runtime"]
        self.assertEqual(got, want)
        self.assertFalse(any(p.startswith(("/voices", "/runtimes")) for p in self.hub.requests))

    def test_failures_write_nothing(self):
        def changed(change):
            d = catalogue()
            change(d)
            return d

        def grow(obj, key, delta):
            obj[key] += delta

        cases = [
            ("a listed size differs", changed(lambda d: grow(d["models"][0]["files"][0], "size", 1)), self.full(),
             "acct/model-one/onnx/enc.onnx: the hub has 10240 bytes, the catalogue 10241"),
            ("a small file's listed size differs", changed(lambda d: grow(d["card_builds"][0]["files"][1], "size", -1)),
             self.full(), "cards/model-one-card/config.json: the hub has %d bytes, the catalogue %d"
             % (len(CFG), len(CFG) - 1)),
            ("a file the hub does not list",
             changed(lambda d: d["support"][0]["files"][0].__setitem__("name", "vad-v6.onnx")), self.full(),
             "acct/vad: the hub lists no vad-v6.onnx at %s" % REV_C),
            ("a repository the hub does not know", changed(lambda d: d["models"][1].__setitem__("repo", "model-three")),
             self.full(), "/api/models/acct/model-three/revision/main answered 404"),
            ("no account", catalogue(), (), "the data file names no hub account: pass --account"),
            ("the speaker model's size", changed(lambda d: grow(d["speaker_model"]["file"], "size", 5)), self.full(),
             "voice.onnx: %d bytes arrived" % len(VOICE)),
            ("a member's size", changed(lambda d: grow(d["graphics_runtime"]["members"][0], "size", 1)), self.full(),
             "rt.zip: rt-1.0.0/lib/lib.so.1.0.0: %d bytes" % len(LIB)),
        ]
        for what, doc, args, expected in cases:
            with self.subTest(what):
                r = self.fill(doc, *args)
                before = json.dumps(doc, indent=4, sort_keys=True).encode()
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(expected, r.stderr)
                self.assertEqual(read(self.data), before)
                self.assertEqual(os.listdir(self.dir.name), ["model-sources.json"])

        # A small file that arrives shorter than the listing said.
        self.hub.files["/acct/model-one/resolve/%s/tokens.txt" % REV_A] = TOK[:-1]
        r = self.fill(catalogue(), *self.full())
        self.assertEqual(r.returncode, 1)
        self.assertIn("acct/model-one/tokens.txt: %d bytes arrived, the listing says %d" % (len(TOK) - 1, len(TOK)),
                      r.stderr)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:])
