#!/usr/bin/env python3
"""--json on every pkgtool command: each output one object naming its
schema ("flashpack/COMMAND/1") and valid against the JSON Schema of that
name in tools/pkgtool/schema/ (python3-jsonschema), on real outputs: a
build and a refused one, a signed package with a nested signature through
verify, inspect, extract and diff, simulate for one machine and a board
list.

usage: test_json.py   (PKGTOOL, TEMPLATE, TEMPLATE32, STUB from the environment)
"""
import glob
import json
import os
import shutil
import sys
import tempfile
import unittest

import jsonschema

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import signing  # noqa: E402
from test_pkgtool import IDENTITY, Fixture, run  # noqa: E402

SCHEMAS = os.path.join(HERE, "..", "..", "tools", "pkgtool", "schema")
COMMANDS = ("build", "inspect", "verify", "extract", "diff", "simulate")


def validator(command):
    """A validator of COMMAND's schema that finds common.schema.json."""
    docs = {}
    for path in glob.glob(os.path.join(SCHEMAS, "*.schema.json")):
        with open(path) as f:
            doc = json.load(f)
        docs[doc["$id"]] = doc
    main = next(d for d in docs.values() if d["$id"].endswith("/%s.schema.json" % command))
    cls = jsonschema.validators.validator_for(main)
    cls.check_schema(main)
    try:
        import referencing
        registry = referencing.Registry().with_resources(
            (uri, referencing.Resource.from_contents(d)) for uri, d in docs.items())
        return cls(main, registry=registry)
    except ImportError:   # jsonschema before 4.18
        return cls(main, resolver=jsonschema.RefResolver.from_schema(main, store=docs))


class Json(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="json-")
        cls.fx = Fixture(os.path.join(cls.tmp, "in"))
        cls.ca = signing.TestCA(os.path.join(cls.tmp, "ca"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def output(self, command, *args, code=0):
        r = run(command, "--json", *args)
        self.assertEqual(r.returncode, code, r.stdout + r.stderr)
        doc = json.loads(r.stdout)
        self.assertEqual(doc["schema"], "flashpack/%s/1" % command)
        validator(command).validate(doc)
        return doc

    def test_every_command_has_json(self):
        for command in COMMANDS:
            self.assertIn("--json", run(command, "--help").stdout, command)
            self.assertTrue(os.path.isfile(os.path.join(SCHEMAS, command + ".schema.json")), command)

    def test_outputs_match_their_schemas(self):
        pkg = os.path.join(self.tmp, "pkg.exe")
        d = self.output("build", *self.fx.args(pkg)[1:])
        self.assertEqual((d["built"], d["output"], d["size"], d["refused"]), (True, pkg, os.path.getsize(pkg), None))
        d = self.output("build", *self.fx.args(os.path.join(self.tmp, "x.exe"), **{"--bios-info": None})[1:], code=1)
        self.assertEqual((d["built"], d["size"]), (False, None))
        self.assertIn("--bios-info is empty", d["refused"])

        signed, nested = os.path.join(self.tmp, "signed.exe"), os.path.join(self.tmp, "nested.exe")
        self.ca.sign(pkg, signed)
        self.ca.sign(signed, nested, digest="sha1", nest=True)
        d = self.output("verify", "--ca", self.ca.root, nested)
        self.assertEqual((d["sound"], d["trustAnchors"], [s["trust"] for s in d["signers"]]),
                         (True, self.ca.root, ["trusted", "trusted"]))
        d = self.output("verify", pkg)
        self.assertEqual((d["signature"], d["signed"], d["signers"]), ("unsigned", False, []))
        d = self.output("inspect", nested)
        self.assertEqual([s["nesting"] for s in d["signature"]["signers"]], [0, 1])
        self.output("inspect", pkg)
        d = self.output("extract", nested, "-d", os.path.join(self.tmp, "out"))
        self.assertIn("image/BIOS.ROM", d["entries"])
        d = self.output("diff", pkg, nested, code=1)
        self.assertEqual(len(d["signature"]["signersB"]), 2)
        d = self.output("simulate", pkg, "--identity", IDENTITY, "--me", "6.0.0.1000")
        self.assertIn(d["outcome"], ("flash", "refuse", "me-update"))
        boards = os.path.join(self.tmp, "boards.csv")
        with open(boards, "w") as f:
            f.write("name,identity,rom,me,dos,win,expect\nsame,%s,,6.0.0.1000,,,refuse\n" % IDENTITY)
        d = self.output("simulate", pkg, "--machines", boards)
        self.assertEqual([b["asExpected"] for b in d["boards"]], [True])


if __name__ == "__main__":
    for name in ("PKGTOOL", "TEMPLATE", "TEMPLATE32", "STUB"):
        if not os.environ.get(name):
            sys.exit("test_json.py: %s is not set" % name)
    unittest.main(argv=[sys.argv[0], "-v"])
