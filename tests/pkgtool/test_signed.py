#!/usr/bin/env python3
"""Signed packages: pkgtool's output signed by osslsigncode with a throwaway
CA (tests/support/signing.py), accepted by `osslsigncode verify`, read back
by pkgtool verify, inspect and extract; and one table of damaged signatures
that verify refuses, each with its reason.

usage: test_signed.py   (PKGTOOL, TEMPLATE, TEMPLATE32, STUB from the environment)
"""
import json
import os
import shutil
import struct
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import peread  # noqa: E402
import signing  # noqa: E402
from test_pkgtool import ARCHES, Fixture, read, run, write  # noqa: E402


def without_front_ends(verdict):
    """verify's text without its line naming the front ends (the builds
    these tests give it, by their paths)."""
    return "".join(line for line in verdict.splitlines(True) if not line.startswith("front ends: "))

OID_SIGNED_DATA = bytes.fromhex("2a864886f70d010702")
MARKER_SUBJECT = "/O=Orvel Test/CN=$_BIN_FILE_$"


def table(pe):
    """(offset, size) of the certificate table, from the security directory."""
    return struct.unpack_from("<II", pe, peread.directory_offset(pe, peread.SECURITY_DIRECTORY))


def set_directory(pe, at, size):
    b = bytearray(pe)
    struct.pack_into("<II", b, peread.directory_offset(b, peread.SECURITY_DIRECTORY), at, size)
    return bytes(b)


def patch(offset_in_table, data):
    """Bytes written at an offset into the certificate table."""
    def damage(pe):
        at, _ = table(pe)
        b = bytearray(pe)
        b[at + offset_in_table:at + offset_in_table + len(data)] = data
        return bytes(b)
    return damage


def xor(offset_in_table, mask):
    def damage(pe):
        at, _ = table(pe)
        return patch(offset_in_table, bytes([pe[at + offset_in_table] ^ mask]))(pe)
    return damage


def dw_length(change):
    def damage(pe):
        at, _ = table(pe)
        return patch(0, struct.pack("<I", change(struct.unpack_from("<I", pe, at)[0])))(pe)
    return damage


def content_type_data(pe):
    """The contentType OID's last arc 2 (signedData) made 1 (data)."""
    at, _ = table(pe)
    oid = pe.index(OID_SIGNED_DATA, at)
    return patch(oid - at + len(OID_SIGNED_DATA) - 1, b"\x01")(pe)


def junk_inside_entry(pe):
    at, size = table(pe)
    b = bytearray(set_directory(pe, at, size + 8) + b"\xAA" * 8)
    struct.pack_into("<I", b, at, struct.unpack_from("<I", b, at)[0] + 8)
    return bytes(b)


def junk_after_table(pe):
    return pe + b"JUNKJUNK"


def unaligned(pe):
    at, size = table(pe)
    return set_directory(pe[:at] + bytes(4) + pe[at:], at + 4, size)


def outside(pe):
    return set_directory(pe, len(pe) + 0x1000, table(pe)[1])


def size_past_end(pe):
    at, size = table(pe)
    return set_directory(pe, at, size + 8)


def over_sections(pe):
    last = max(peread.sections(pe), key=lambda s: s.raw)
    return set_directory(pe, last.raw, len(pe) - last.raw)


def half_empty(pe):
    return set_directory(pe, table(pe)[0], 0)


def fixed(damage):
    """The damage with the PE checksum set right after it."""
    return lambda pe: peread.with_checksum(damage(pe))


def wrong_checksum(pe):
    b = bytearray(pe)
    at = peread.checksum_offset(b)
    struct.pack_into("<I", b, at, struct.unpack_from("<I", b, at)[0] ^ 0x5A5A)
    return bytes(b)


# name, damage of the signed package (None: signed by a leaf whose subject
# holds the image block's marker), verify's fault, whether the table itself
# is still sound
DAMAGED = [
    ("DER tag flipped", fixed(xor(8, 0xFF)), "its content is not a DER SEQUENCE", False),
    ("DER length past its entry", fixed(patch(10, b"\xFF\xFF")), "its content is not a DER SEQUENCE that fits", False),
    ("contentType data, not SignedData", fixed(content_type_data), "contentType is not PKCS#7 SignedData", False),
    ("dwLength past the table", fixed(dw_length(lambda n: n + 8)), "does not cover a WIN_CERTIFICATE", False),
    ("dwLength below the header", fixed(dw_length(lambda n: 4)), "dwLength 4 does not cover", False),
    ("dwLength short of its SignedData", fixed(dw_length(lambda n: n - 16)), "not a DER SEQUENCE that fits", False),
    ("WIN_CERT revision 1.0", fixed(patch(4, b"\x00\x01")), "wRevision 0x100, not 0x200", False),
    ("certificate type X.509", fixed(patch(6, b"\x01\x00")), "wCertificateType 1, not 2", False),
    ("junk inside the entry", fixed(junk_inside_entry), "bytes follow its SignedData inside dwLength", False),
    ("junk after the table", fixed(junk_after_table), "8 bytes follow the certificate table", False),
    ("table not 8-byte aligned", fixed(unaligned), "is not 8-byte aligned", False),
    ("directory pointing outside the file", fixed(outside), "points outside the file", False),
    ("directory size past the end", fixed(size_past_end), "points outside the file", False),
    ("table over the sections", fixed(over_sections), "lies over the headers or the sections' data", False),
    ("directory with offset and no size", fixed(half_empty), "a certificate table needs both", False),
    ("wrong PE checksum", wrong_checksum, "PE checksum 0x", True),
    ("image marker in the signer's subject", None, "marker $_BIN_FILE_$ occurs 2 times", True),
]


class SignedBase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="signed-")
        cls.ca = signing.TestCA(os.path.join(cls.tmp, "ca"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def setUp(self):
        self.work = tempfile.mkdtemp(dir=self.tmp)
        self.fx = Fixture(os.path.join(self.work, "in"))

    def build(self, name, template):
        out = os.path.join(self.work, name)
        r = run(*self.fx.args(out, **{"--template": template}))
        self.assertEqual(r.returncode, 0, r.stderr)
        return out


class Signed(SignedBase):
    def test_signed_packages_read_back(self):
        for (template, arch, _form), digest, name in zip(ARCHES, ("sha256", "sha512"), ("SHA-256", "SHA-512")):
            with self.subTest(arch):
                self.check_signed(template, arch, digest, name)

    def check_signed(self, template, arch, digest, digest_name):
        unsigned = self.build(arch + ".exe", template)
        r = run("verify", unsigned)
        self.assertEqual(without_front_ends(r.stdout), unsigned + ": sound, unsigned\n")
        before = json.loads(run("inspect", "--json", unsigned).stdout)
        self.assertEqual((before["signed"], before["signature"]), (False, None))

        signed = os.path.join(self.work, arch + "-signed.exe")
        self.ca.sign(unsigned, signed, digest=digest)
        v = self.ca.verify(signed)
        self.assertEqual(v.returncode, 0, v.stdout + v.stderr)
        self.assertIn("Signature verification: ok", v.stdout)

        r = run("verify", signed)
        self.assertEqual((r.returncode, without_front_ends(r.stdout)), (0, signed + ": sound, signed (signer not checked against a trust "
                                                                "anchor)\n"))
        data, old = read(signed), read(unsigned)
        # osslsigncode appends the table at the next 8-byte boundary and
        # sets the checksum over the whole file.
        at, size = table(data)
        self.assertEqual((at, at + size), ((len(old) + 7) // 8 * 8, len(data)))
        ck = peread.checksum_offset(data)
        self.assertEqual(struct.unpack_from("<I", data, ck)[0], peread.checksum(data))
        self.assertNotEqual(data[ck:ck + 4], old[ck:ck + 4])

        d = json.loads(run("inspect", "--json", signed).stdout)
        self.assertTrue(d["sound"] and d["signed"], d["faults"])
        signer = d["signature"]["signers"][0]
        self.assertTrue(signer.pop("signingTime").endswith(" UTC"))
        self.assertEqual(d["signature"], {"offset": at, "size": size, "sound": True, "signers": [
            {"subject": signing.SIGNER_NAME, "issuer": signing.ROOT_NAME, "digest": digest_name, "nesting": 0,
             "verified": True, "fault": None, "trust": "not checked"}]})
        # The DOS program's scan and the loader find the same blocks as before.
        self.assertEqual(d["blocks"], before["blocks"])
        text = run("inspect", signed).stdout
        self.assertIn("\nsignature\n  certificate table at 0x%X, %d bytes, signed\n  signer %s\n    issuer %s\n"
                      "    digest %s\n" % (at, size, signing.SIGNER_NAME, signing.ROOT_NAME, digest_name), text)

        # What extract gives rebuilds the unsigned package (under its name,
        # which its version resource holds).
        out = os.path.join(self.work, "x-" + arch)
        r = run("extract", signed, "-d", out)
        self.assertEqual(r.returncode, 0, r.stderr)
        os.makedirs(os.path.join(out, "again"))
        again = os.path.join(out, "again", arch + ".exe")
        r = run("build", "--config", os.path.join(out, "package.ini"), "--template", template, "-o", again)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(read(again), old)

    def test_damaged_signatures(self):
        signed = os.path.join(self.work, "signed.exe")
        self.ca.sign(self.build("pkg.exe", ARCHES[0][0]), signed)
        good = read(signed)
        bad = os.path.join(self.work, "bad.exe")
        for name, damage, fault, table_sound in DAMAGED:
            with self.subTest(name):
                if damage is None:
                    self.ca.sign(self.build("pkg.exe", ARCHES[0][0]), bad, subject=MARKER_SUBJECT)
                else:
                    write(bad, damage(good))
                r = run("verify", bad)
                self.assertEqual(r.returncode, 1, r.stdout)
                lines = without_front_ends(r.stdout).splitlines()
                self.assertEqual(lines[0], bad + ": unsound, " + (
                    "signed (signer not checked against a trust anchor)" if table_sound else "damaged signature"))
                self.assertEqual(len(lines), 2, r.stdout)
                self.assertIn(fault, lines[1])
                d = json.loads(run("inspect", "--json", bad).stdout)
                self.assertEqual((d["sound"], d["signed"]), (False, table_sound))
                self.assertEqual(d["signature"]["sound"], table_sound)
                if damage is None:
                    # The certificate is read; the DOS program's scan, done
                    # before the table, still meets each block once.
                    self.assertEqual(d["signature"]["signers"][0]["subject"], "O=Orvel Test, CN=$_BIN_FILE_$")
                    self.assertEqual([b.get("marker") is not None for b in d["blocks"]], [True, False, True, True])


def der_end(b, at):
    """The offset just past the DER element at `at`."""
    n = b[at + 1]
    if n < 0x80:
        return at + 2 + n
    k = n & 0x7F
    return at + 2 + k + int.from_bytes(b[at + 2:at + 2 + k], "big")


def flip(offset):
    """One byte changed at a file offset (a function of the file), the PE
    checksum set right after."""
    def damage(pe):
        b = bytearray(pe)
        at = offset(pe)
        b[at] ^= 0x01
        return peread.with_checksum(bytes(b))
    return damage


def in_block(name, signed_json):
    """An offset inside the stream of the block named `name`."""
    def offset(pe):
        block = next(b for b in signed_json(pe)["blocks"] if b["name"] == name)
        return block["marker"]["offset"] + 16 + block["marker"]["length"] // 2
    return offset


def in_signature_value(pe):
    """Inside the signer's signature: the last element of the SignerInfo,
    which ends the ContentInfo (no unsigned attributes follow it)."""
    at, _ = table(pe)
    return der_end(pe, at + 8) - 5


def in_certificate(pe):
    """A letter of the signer's subject inside its certificate."""
    at, _ = table(pe)
    return pe.index(b"flashpack test signer", at) + 3


def cut(pe):
    at, size = table(pe)
    return peread.with_checksum(pe[:at + size // 2])


def checksum_field(pe):
    b = bytearray(pe)
    b[peread.checksum_offset(b)] ^= 0x01
    return bytes(b)


class Agreement(SignedBase):
    """pkgtool verify --ca against osslsigncode verify -CAfile on the same
    files: both accept, or both refuse."""

    def test_verdicts_agree_with_osslsigncode(self):
        unsigned = self.build("pkg.exe", ARCHES[0][0])
        signed = os.path.join(self.work, "signed.exe")
        self.ca.sign(unsigned, signed)
        nested = os.path.join(self.work, "nested.exe")
        self.ca.sign(signed, nested, digest="sha1", nest=True)
        expired = os.path.join(self.work, "expired.exe")
        self.ca.sign(unsigned, expired, signer=self.ca.expired_signer("flashpack expired signer"))
        good, two = read(signed), read(nested)
        inspected = {}

        def signed_json(pe):
            if pe not in inspected:
                write(os.path.join(self.work, "probe.exe"), pe)
                inspected[pe] = json.loads(run("inspect", "--json", os.path.join(self.work, "probe.exe")).stdout)
            return inspected[pe]

        first = min((s for s in peread.sections(good) if s.rawsize), key=lambda s: s.raw)
        # name, file, whether both accept it, pkgtool's verdict
        rows = [
            ("untouched", good, True, "sound, signed (signer's chain verified"),
            ("one byte of the DOS program", flip(lambda pe: peread.dos_load_module(pe)[0] + 8)(good), False,
             "bad signature"),
            ("one byte of the PE headers (TimeDateStamp)", flip(lambda pe: peread.lfanew(pe) + 8)(good), False,
             "bad signature"),
            ("one byte of the first section's data", flip(lambda pe: first.raw + 64)(good), False, "bad signature"),
            ("one byte of the image's stream", flip(in_block("image", signed_json))(good), False, "bad signature"),
            ("one byte of the option record's stream", flip(in_block("option record", signed_json))(good), False,
             "bad signature"),
            ("one byte of the signer's signature", flip(in_signature_value)(good), False, "bad signature"),
            ("one byte of the signer's certificate", flip(in_certificate)(good), False, "untrusted signature"),
            ("signature cut in half", cut(good), False, "damaged signature"),
            ("two signatures (SHA-1 nested in SHA-256)", two, True, "sound, signed (signer's chain verified"),
            ("two signatures, one byte of the image's stream", flip(in_block("image", signed_json))(two), False,
             "bad signature"),
            ("signer certificate expired at signing time", read(expired), False, "bad signature"),
        ]
        case = os.path.join(self.work, "case.exe")
        table_text = []
        for name, data, accepted, verdict in rows:
            with self.subTest(name):
                write(case, data)
                mine = run("verify", "--ca", self.ca.root, case)
                theirs = self.ca.verify(case)
                table_text.append("%-48s pkgtool %-4s osslsigncode %s" % (
                    name, "ok" if mine.returncode == 0 else "FAIL", "ok" if theirs.returncode == 0 else "FAIL"))
                self.assertEqual(theirs.returncode == 0, accepted, theirs.stdout + theirs.stderr)
                self.assertEqual(mine.returncode == 0, accepted, mine.stdout)
                self.assertIn(verdict, mine.stdout.splitlines()[0])
        print("\n" + "\n".join(table_text))

        # Without --ca the chain is not judged, and the text says so.
        r = run("verify", nested)
        self.assertEqual((r.returncode, without_front_ends(r.stdout)), (0, nested + ": sound, signed (signer not checked against a trust "
                                                               "anchor)\n"))
        d = json.loads(run("inspect", "--json", nested).stdout)
        self.assertEqual([(s["digest"], s["nesting"], s["verified"]) for s in d["signature"]["signers"]],
                         [("SHA-256", 0, True), ("SHA-1", 1, True)])
        self.assertTrue(all(s["signingTime"].endswith(" UTC") for s in d["signature"]["signers"]))
        text = run("inspect", nested).stdout
        self.assertIn("    nested signer %s\n      issuer %s\n      digest SHA-1\n      signing time " % (
            signing.SIGNER_NAME, signing.ROOT_NAME), text)
        # diff names the signers of both, the nested one too.
        r = run("diff", signed, nested)
        self.assertEqual(r.returncode, 1)
        self.assertIn("  nested signer 1 only in B: %s (SHA-1)\n" % signing.SIGNER_NAME, r.stdout)
        self.assertIn("\nsigners of A\n  signer %s\n    issuer %s\n    digest SHA-256\n    signing time " % (
            signing.SIGNER_NAME, signing.ROOT_NAME), r.stdout)
        self.assertIn("\n    nested signer %s\n" % signing.SIGNER_NAME, r.stdout.split("signers of B")[1])
        d = json.loads(run("diff", "--json", signed, nested).stdout)
        self.assertEqual([(s["subject"], s["digest"], s["nesting"]) for s in d["signature"]["signersB"]],
                         [(signing.SIGNER_NAME, "SHA-256", 0), (signing.SIGNER_NAME, "SHA-1", 1)])
        self.assertEqual(len(d["signature"]["signersA"]), 1)
        # The checksum field is outside the digest: the signature holds, the
        # package's checksum does not.
        write(case, checksum_field(good))
        r = run("verify", "--ca", self.ca.root, case)
        self.assertEqual(r.stdout.splitlines()[0], case + ": unsound, signed (signer's chain verified to a trust "
                                                          "anchor of " + self.ca.root + ")")
        self.assertIn("PE checksum", r.stdout)
        # A --ca file of another root does not vouch for the signer.
        other = signing.TestCA(os.path.join(self.work, "other-ca"))
        r = run("verify", "--ca", other.root, signed)
        self.assertEqual(r.returncode, 1)
        self.assertIn("untrusted signature", r.stdout)
        self.assertIn("does not chain to a trust anchor of " + other.root, r.stdout)


if __name__ == "__main__":
    for name in ("PKGTOOL", "TEMPLATE", "TEMPLATE32", "STUB"):
        if not os.environ.get(name):
            sys.exit("test_signed.py: %s is not set" % name)
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[1:])
