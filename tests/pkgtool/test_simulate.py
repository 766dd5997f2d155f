#!/usr/bin/env python3
"""pkgtool simulate against the real programs, and its command line.

    test_simulate.py Agreement   the machines below through simulate, through
                                 FLASHTST.EXE in DOSBox (the machine's
                                 identity planted by PLANT.EXE) and through
                                 the Windows program under Wine, compared
    test_simulate.py Usage       the command itself: text, JSON, the matrix,
                                 its exit codes and its refusals

The packages are real ones made by pkgtool with the real front ends and the
stand-ins of the flash utilities and the ME tools.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "win"))
import dosbox  # noqa: E402
from dosbox import BIN, REPO, RESTART, program  # noqa: E402

PKGTOOL = os.path.join(BIN, "pkgtool")
DOS_FLASHER = "AFUDOS.exe"
WIN_FLASHER = "FLASHW.exe"
IMAGE = "A04.BIN"
SYSTEM = "Orvel Tower 440"
ROM_WORD = 0x1234            # the raw word behind the machine's last '$'
ROM_AT = 0x2123              # where a dump holds the identity


def identity(version, system=SYSTEM, last="0000"):
    return f"$QK$B2${version}$122109$D1${system}${last}"


# The packages: option word, BIOS version and ME version of the image, its
# system ID and the DOS flash utility's name in the record.
PACKAGES = {
    # remove-folder, show-dialog, MEUF
    "std": ("0x7", "A04", "6.0.0.1200", SYSTEM, DOS_FLASHER),
    "factory": ("0x17", "A04", "6.0.0.1200", SYSTEM, DOS_FLASHER),
    # show-dialog, NOREBOOT; no MEUF, an image without ME version
    "digits": ("0x102", "1.0.2", "0.0.0.0", SYSTEM, DOS_FLASHER),
    # A system ID that fills its slot; the utility named without its extension.
    "full-id": ("0x7", "A04", "6.0.0.1200", "Orvel Tower 440 Pro", "AFUDOS"),
    # As "std", but neither tools payload holds an ME information tool.
    "no-me-tool": ("0x7", "A04", "6.0.0.1200", SYSTEM, DOS_FLASHER),
}
WITHOUT_ME_TOOLS = {"no-me-tool"}


def machine(name, package, version, system=SYSTEM, rom=False, me=None, dos="", win="", status=None, reboot=None):
    """version None: a BIOS area without any identity.  rom: simulate reads a
    dump of the area rather than the identity text.  status, reboot: what
    the Windows flash utility leaves in the registry (None: nothing)."""
    return dict(name=name, package=package, version=version, system=system, rom=rom or version is None,
                me=me, dos=dos, win=win, status=status, reboot=reboot)


# Every row kind of the identity and version table and of the ME table; the
# restart question, the restart at once and the end without one on both sides.
MACHINES = [
    machine("newer", "std", "A03", me="6.0.0.1100", win="/L1", status=1, reboot=1),         # 1; ME 1
    machine("newer-me-older", "std", "A03", rom=True, me="6.0.0.1300", status=1, reboot=0),  # 1; ME -1
    machine("same-forceit", "std", "A04", me="6.0.0.1200", dos="/forceit /K1",              # 0 FORCEIT; ME 0 FORCEIT
            win="/forceit /K1 /x /L2", status=0, reboot=1),
    machine("same", "std", "A04", status=2, reboot=1),                                        # 0 refused
    machine("same-factory", "factory", "A04", dos="/forceit", status=1, reboot=1),          # 0 FACTORY refused
    machine("older-forceit", "std", "A05", rom=True, me="6.0.0.1300.7", dos="/forceit /L3 /L1"),  # -1 FORCEIT; ME -1 FORCEIT
    machine("older", "std", "A05", status=1, reboot=1),                                       # -1 refused
    machine("bad-current-factory", "factory", "A3", me="6.0.0.1200", status=1, reboot=1),   # -2 FACTORY; ME 0
    machine("bad-current-forceit", "std", "1.0", rom=True, dos="/forceit"),                 # -2 FORCEIT; no report: ME 1
    machine("bad-current", "std", "A3"),                                                      # -2 refused
    machine("fewer-parts-forceit", "digits", "10.20", me="6.0.0.1100", dos="/forceit /meuf",  # -4 FORCEIT; ME -2
            win="/reboot", status=1, reboot=1),
    machine("fewer-parts", "digits", "10.20"),                                                # -4 refused
    machine("other-system", "std", "A03", system="Orvel Tower 450"),                         # system ID refused
    machine("other-system-forcetype", "digits", "0.9.9", system="Orvel Tower 450",          # FORCETYPE; MEUF clear;
            dos="/forcetype /reboot", status=1, reboot=1),                                  # /reboot outweighs bit 8
    machine("longer-system-id", "full-id", "A03", system="Orvel Tower 440 Pro2"),            # a cut ID matches nothing
    machine("full-system-id", "full-id", "A03", system="Orvel Tower 440 Pro", me="6.0.0.1100",  # "AFUDOS" looked up
            status=1, reboot=1),
    machine("no-identity", "std", None),                                                      # no "$QK": empty ID
    # No ME tool in the package: no report on any machine, so the current ME
    # version is 0.0.0.0 and MEUF updates, though this machine's is newer.
    machine("no-me-tool", "no-me-tool", "A03", me="6.0.0.1300", status=1, reboot=0),
    machine("help", "std", "A03", dos="/?"),
    machine("invalid", "std", "A03", dos="/forceit /bogus"),
    # Last: the Windows program restarts at once, which ends the Wine session.
    machine("nopause", "std", "A03", me="6.0.0.1100", dos="/nopause", win="/nopause", status=1, reboot=1),
]


def rom_bytes(m):
    """The identity as a ROM holds it: text to the last '$', the raw word low
    byte first, two zero bytes."""
    text = identity(m["version"], m["system"], "")
    return text.encode() + bytes([ROM_WORD & 0xFF, ROM_WORD >> 8, 0, 0])


def bios_area(m):
    """A 64 KB dump: near misses before the identity, other text behind its
    two zero bytes.  Gives (area, offset, length) of the part that is not zero."""
    area = bytearray(0x10000)
    start = ROM_AT - 0x23
    area[start:start + 8] = b"$QJ$Q$qk"
    end = ROM_AT
    if m["version"] is not None:
        ident = rom_bytes(m)
        area[ROM_AT:ROM_AT + len(ident)] = ident
        end = ROM_AT + len(ident)
    area[end:end + 12] = b"$QK-is-late$"
    return bytes(area), start, end + 12 - start


def simulate(*args):
    r = subprocess.run([PKGTOOL, "simulate", *args], capture_output=True, text=True)
    return r


def build_packages(work):
    """One package per kind, with the test build of the DOS program (it reads
    the planted identity) and the real Windows program."""
    tools = {}
    for me_tools in (True, False):
        dos_tools = os.path.join(work, "dos" if me_tools else "dos-no-me")
        win_tools = os.path.join(work, "win" if me_tools else "win-no-me")
        os.makedirs(dos_tools)
        os.makedirs(win_tools)
        shutil.copyfile(program("FLASHSTB.EXE"), os.path.join(dos_tools, DOS_FLASHER))
        shutil.copyfile(os.path.join(BIN, "wintest", "x64", "fakeflash.exe"), os.path.join(win_tools, WIN_FLASHER))
        if me_tools:
            shutil.copyfile(program("METOOL.EXE"), os.path.join(dos_tools, "MEInfo.exe"))
            shutil.copyfile(os.path.join(BIN, "wintest", "x64", "fakemeinfo.exe"),
                            os.path.join(win_tools, "MEInfoWin.exe"))
        tools[me_tools] = (dos_tools, win_tools)
    image = os.path.join(work, IMAGE)
    with open(image, "wb") as f:
        f.write(bytes((i * 31 + (i >> 8)) & 0xFF for i in range(65536)))
    out = {}
    for kind, (option, version, me, system, flasher) in PACKAGES.items():
        dos_tools, win_tools = tools[kind not in WITHOUT_ME_TOOLS]
        out[kind] = os.path.join(work, kind + ".exe")
        subprocess.run([PKGTOOL, "build", "-o", out[kind], "--dos-stub", program("FLASHTST.EXE"),
                        "--template", program("flashpack-win.exe"), "--win-tools", win_tools,
                        "--dos-tools", dos_tools, "--image", image, "--flasher", WIN_FLASHER,
                        "--dos-flasher", flasher, "--bios-info", identity(version, system), "--me-version", me,
                        "--option", option], check=True, capture_output=True)
    return out


def read_text(path):
    with open(path, encoding="latin-1") as f:
        return f.read()


def records(path):
    """key=value lines of a stand-in's record, each key's values in order."""
    out = {}
    for line in read_text(path).splitlines():
        k, _, v = line.partition("=")
        out.setdefault(k, []).append(v)
    return out


def me_line(version):
    """The ME tools' report line, as both stand-ins write it."""
    return "Ignition Runtime Image FW Version: " + version


class Agreement(unittest.TestCase):
    """The same machines through simulate and through the real programs."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="simulate-")
        cls.packages = build_packages(cls.work)
        cls.answers = {}
        for i, m in enumerate(MACHINES):
            args = [cls.packages[m["package"]], "--json", "--dos", m["dos"], "--win", m["win"]]
            if m["me"] is not None:
                args += ["--me", m["me"]]
            if m["rom"]:
                area, _, _ = bios_area(m)
                path = os.path.join(cls.work, "%d.rom" % i)
                with open(path, "wb") as f:
                    f.write(area)
                args += ["--rom", path]
            else:
                args += ["--identity", identity(m["version"], m["system"], "%04X" % ROM_WORD)]
            r = simulate(*args)
            if r.returncode != 0:
                raise AssertionError("simulate %s: %s" % (m["name"], r.stderr))
            cls.answers[m["name"]] = json.loads(r.stdout)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_the_table_covers_every_row_kind(self):
        """Of the version table, the ME table and the ends after a flash."""
        version_rows, me_rows, ends, restarts = set(), set(), set(), set()
        for m in MACHINES:
            d = self.answers[m["name"]]["dos"]
            flags = d.get("flags", [])
            if d["switches"] != "read":
                continue
            if d["step"] == "system-refused":
                version_rows.add("system")
                continue
            if not d["systemId"]["same"]:
                version_rows.add("forcetype")
            r = d["biosVersion"]["result"]
            kind = "-3/-4" if r in (-3, -4) else r
            version_rows.add((kind, "FACTORY" in flags if r in (0, -2) else None, "FORCEIT" in flags))
            if d["step"] != "proceed":
                continue
            me = d["me"]
            me_rows.add((me["result"], "FORCEIT" in flags if me["result"] in (0, -1) else None)
                        if me["compared"] else "MEUF clear")
            ends.add(d["afterSuccess"])
            for a in self.answers[m["name"]]["windows"]["afterwards"]:
                if (a["RtnStatus"], a["RtnReboot"]) == (m["status"], m["reboot"]):
                    restarts.add(a["restart"])
        self.assertTrue({(1, None, False), (0, True, True), (0, False, True), (0, False, False), (-1, None, True),
                         (-1, None, False), (-2, True, False), (-2, False, True), (-2, False, False),
                         ("-3/-4", None, True), ("-3/-4", None, False), "system", "forcetype"} <= version_rows,
                        version_rows)
        self.assertEqual(me_rows, {(1, None), (0, True), (0, False), (-1, True), (-1, False), (-2, None), "MEUF clear"})
        self.assertEqual(ends, {"ask", "restart", "exit"})
        self.assertEqual(restarts, {"ask", "now", "none"})

    def test_dos_agrees(self):
        for i, m in enumerate(MACHINES):
            with self.subTest(machine=m["name"]):
                self.check_dos(i, m, self.answers[m["name"]]["dos"])

    def check_dos(self, i, m, d):
        box = dosbox.Folder()
        self.addCleanup(box.cleanup)
        box.add("UPDATE.EXE", source=self.packages[m["package"]])
        box.add("PLANT.EXE", source=program("PLANT.EXE"))
        area, at, n = bios_area(m) if m["rom"] else (rom_bytes(m), 0, len(rom_bytes(m)))
        box.add("ID.BIN", area[at:at + n])
        box.add("KEYS.TXT", b"n")
        env = ["set MEVER=" + m["me"]] if m["me"] is not None else []
        rc = box.run("PLANT ID.BIN %X" % at, *env, "UPDATE.EXE %s <KEYS.TXT >OUT.TXT" % m["dos"])
        out = box.read("OUT.TXT") or ""
        log = box.read("FLASHLOG.TXT") or ""

        # Exit code: a refusal's, or what follows a good run ("n" answers the question).
        if d["switches"] != "read" or d["step"] != "proceed" or not d["runs"]:
            want = d["exitCode"]
        else:
            want = RESTART if d["afterSuccess"] == "restart" else 0
        self.assertEqual(rc, want, out)

        # The decisions' messages, in their order.
        pos = 0
        for msg in d["messages"]:
            at_msg = out.find(msg, pos)
            self.assertGreaterEqual(at_msg, 0, "message %r not in the console text:\n%s" % (msg, out))
            pos = at_msg + len(msg)
        if d["switches"] != "read":
            self.assertNotIn("Invoke the exe file!", out)
            return
        self.assertIn("\nThe current system ID:%s" % d["systemId"]["machine"] if d["step"] == "system-refused"
                      else "\nThe old BIOS version:%s" % d["biosVersion"]["machine"], out)
        if d["step"] != "proceed":
            self.assertEqual(log, "", "the flash utility ran")
            return

        # The ME versions as the program read them, and the command line.
        printed = "The old ME version : %s\nThe new ME version : %s\n" % (d["me"]["machine"], d["me"]["image"])
        self.assertEqual(printed in out, d["me"]["compared"], out)
        first, _, tail = d["command"].partition(" ")
        self.assertEqual(first, PACKAGES[m["package"]][4])
        self.assertEqual(d["program"], DOS_FLASHER if first == DOS_FLASHER else first + ".EXE")
        self.assertEqual(re.findall(r"tail=\[(.*)\]", log), [" " + tail], log)

    def test_windows_agrees(self):
        """All machines in one Wine session, one run after another."""
        import wine_case
        # The Wine suites' ready prefix, made once for all of them.
        work = os.environ.get("WINE_WORK", os.path.join(REPO, "build", "host", "winetest"))
        ready = wine_case.ready_prefix(REPO, work)
        prefix = os.path.join(self.work, "prefix")
        wine_case.copy_prefix(ready, prefix)
        c = os.path.join(prefix, "drive_c", "fptest")
        for sub in ("run", "pkg", "ctl", "res"):
            os.makedirs(os.path.join(c, sub))
        for kind, path in self.packages.items():
            shutil.copyfile(path, os.path.join(c, "pkg", kind + ".exe"))
        shutil.copyfile(os.path.join(BIN, "wintest", "x64", "fpdriver.exe"), os.path.join(c, "fpdriver.exe"))

        script = ["start R C:\\windows\\system32\\reg.exe add "
                  "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce /v fptest "
                  "/t REG_SZ /d \"cmd /c echo restarted> C:\\fptest\\restarted.txt\" /f", "wait R"]
        for i, m in enumerate(MACHINES):
            w = self.answers[m["name"]]["windows"]
            control = "[flasher]\r\nstatus=%d\r\nreboot=%d\r\n" % (
                -1 if m["status"] is None else m["status"], -1 if m["reboot"] is None else m["reboot"])
            if m["me"] is not None:
                with open(os.path.join(c, "ctl", "%d.txt" % i), "w") as f:
                    f.write("Intel(R) ME information\n" + me_line(m["me"]) + "\n")
                control += "[meinfo]\r\nreport=C:\\fptest\\ctl\\%d.txt\r\n" % i
            with open(os.path.join(c, "ctl", "%d.ini" % i), "w") as f:
                f.write(control)
            restart = self.expected_restart(m, w)
            script += ["copy C:\\fptest\\pkg\\%s.exe C:\\fptest\\run\\update.exe" % m["package"],
                       "copy C:\\fptest\\ctl\\%d.ini C:\\fptest\\control.ini" % i,
                       "start R C:\\windows\\system32\\reg.exe delete HKCU\\Software\\BIOSFLASH /f", "wait R"]
            if restart == "ask":
                script.append("answer No")
            script += ["start P%d C:\\fptest\\run\\update.exe %s" % (i, m["win"]), "wait P%d" % i,
                       "copy C:\\fptest\\run\\FlashBIOS.log C:\\fptest\\res\\%d.log" % i]
        with open(os.path.join(c, "script.txt"), "w") as f:
            f.write("\r\n".join(script) + "\r\n")
        subprocess.run([os.path.join(REPO, "scripts", "wine-run.sh"), prefix, "240",
                        "C:\\fptest\\fpdriver.exe", "C:\\fptest\\script.txt", "C:\\fptest\\driver.log"],
                       capture_output=True)

        lines = read_text(os.path.join(c, "driver.log")).splitlines()
        flasher = records(os.path.join(c, "flasher.log"))
        for i, m in enumerate(MACHINES):
            with self.subTest(machine=m["name"]):
                w = self.answers[m["name"]]["windows"]
                restart = self.expected_restart(m, w)
                # The run's own lines of the driver log: from its start to the next start.
                begin = lines.index(next(l for l in lines if l.startswith("started P%d " % i)))
                rest = lines[begin + 1:]
                end = next((k for k, l in enumerate(rest) if l.startswith("started P")), len(rest))
                mine = rest[:end]
                boxes = [l for l in mine if l.startswith("box ")]
                self.assertEqual(len(boxes), 1 if restart == "ask" else 0, mine)
                if restart == "now":
                    self.assertTrue(os.path.exists(os.path.join(c, "restarted.txt")), "no restart: %r" % mine)
                else:
                    after = self.after(m, w)
                    self.assertIn("exit P%d %d" % (i, after["exitStatus"]), mine)
                    result = read_text(os.path.join(c, "res", "%d.log" % i))
                    self.assertIn("FlashResult=%s" % after["FlashResult"], result)
                # The command line, the extraction folder shown as simulate shows it.
                cwd = flasher["cwd"][i]
                self.assertEqual(flasher["cmd"][i].replace(cwd + "\\", "%TEMP%\\_XXXXXXXXXXXXXXXX.tmp\\"), w["command"])
                self.assertIn("/option:%08X" % w["optionWord"], w["command"])
        self.assertEqual(len(flasher["cmd"]), len(MACHINES))

    @staticmethod
    def after(m, w):
        return next(a for a in w["afterwards"] if (a["RtnStatus"], a["RtnReboot"]) == (m["status"], m["reboot"]))

    def expected_restart(self, m, w):
        return self.after(m, w)["restart"]


class Usage(unittest.TestCase):
    """The command: its outputs, the matrix and what it refuses."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="simulate-usage-")
        cls.packages = build_packages(cls.work)
        cls.pkg = cls.packages["std"]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def write(self, name, data):
        path = os.path.join(self.work, name)
        with open(path, "wb" if isinstance(data, bytes) else "w") as f:
            f.write(data)
        return path

    def test_text_answers_both_worlds(self):
        r = simulate(self.pkg, "--identity", identity("A03", last="1234"), "--me", "6.0.0.1100",
                     "--dos", "/forceit /K1", "--win", "/meuf /L1")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("\nDOS, switches \"/forceit /K1\"\n", r.stdout)
        self.assertIn("  flash command  AFUDOS.exe A04.BIN  /P /B /ICLC /K1 /MEUF\n", r.stdout)
        self.assertIn("  outcome        me-update\n", r.stdout)
        self.assertIn("\nWindows, switches \"/meuf /L1\"\n", r.stdout)
        self.assertIn("  flash command  %TEMP%\\_XXXXXXXXXXXXXXXX.tmp\\FLASHW.exe %TEMP%\\_XXXXXXXXXXXXXXXX.tmp\\A04.BIN /id:"
                      + identity("A04") + " /curme:6.0.0.1100 /newme:6.0.0.1200 /option:00010007\n", r.stdout)
        self.assertIn("RtnStatus 1; RtnReboot 1: FlashResult \"0\", asks whether to restart, exit status 0", r.stdout)
        self.assertIn("RtnStatus 2; any RtnReboot: FlashResult \"1\", no restart, exit status 1", r.stdout)

    def test_a_package_without_me_tools_as_the_programs_run_it(self):
        # The machine's ME firmware is newer than the image's: read, it would
        # be a downgrade.  No tool reads it: DOS compares 0.0.0.0 and updates,
        # Windows hands on 0.0.0.0.
        r = simulate(self.packages["no-me-tool"], "--identity", identity("A03", last="1234"), "--me", "6.0.0.1300",
                     "--dos", "/forceit")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("  ME firmware    machine 0.0.0.0 (the package holds no MEinfo.exe, so no report on any machine), "
                      "image 6.0.0.1200: CompareMEVersion 1, update\n", r.stdout)
        self.assertIn("  flash command  AFUDOS.exe A04.BIN  /P /B /ICLC /MEUF\n", r.stdout)
        self.assertNotIn("ME version is low", r.stdout)
        self.assertIn(" /curme:0.0.0.0 /newme:6.0.0.1200 ", r.stdout)
        j = json.loads(simulate(self.packages["no-me-tool"], "--identity", identity("A03", last="1234"), "--me",
                                "6.0.0.1300", "--dos", "/forceit", "--json").stdout)
        self.assertEqual((j["outcome"], j["dos"]["messages"], j["dos"]["me"]["tool"], j["dos"]["me"]["result"]),
                         ("me-update", [], False, 1))
        self.assertFalse(j["windows"]["meTool"])
        # With the tools, the same machine is the downgrade FORCEIT lets through.
        j = json.loads(simulate(self.pkg, "--identity", identity("A03", last="1234"), "--me", "6.0.0.1300",
                                "--dos", "/forceit", "--json").stdout)
        self.assertEqual((j["dos"]["me"]["tool"], j["dos"]["me"]["result"]), (True, -1))
        self.assertIn("FORCEIT is checked, The new ME version is low, It will be flashed.\n", j["dos"]["messages"])

    def test_refusals_name_message_and_exit_code(self):
        cases = [
            # identity, DOS switches, message, exit code
            (identity("A03", "Orvel Tower 450", "1234"), "", "\nThe system ID is different. and exit the flash!", 1),
            (identity("A04", last="1234"), "", "\nYou can't write the same BIOS version.\n", 0),
            (identity("A03", last="1234"), "/K /bogus", "\nThe parameter /bogus invalid!\n", 1),
        ]
        for ident, dos, message, code in cases:
            with self.subTest(dos=dos, identity=ident):
                r = simulate(self.pkg, "--identity", ident, "--dos", dos, "--json")
                self.assertEqual(r.returncode, 0, r.stderr)
                j = json.loads(r.stdout)
                self.assertEqual((j["outcome"], j["dos"]["messages"], j["dos"]["exitCode"]), ("refuse", [message], code))

    def test_identity_and_rom_give_the_same_machine(self):
        m = machine("x", "std", "A03", rom=True)
        area, _, _ = bios_area(m)
        rom = self.write("x.rom", area)
        a = json.loads(simulate(self.pkg, "--rom", rom, "--json").stdout)["dos"]
        b = json.loads(simulate(self.pkg, "--identity", identity("A03", last="%04X" % ROM_WORD), "--json").stdout)["dos"]
        self.assertEqual((a["identity"], a["identityOffset"]), (b["identity"], ROM_AT))
        self.assertEqual(b["identityOffset"], 0)
        self.assertEqual({k: v for k, v in a.items() if k != "identityOffset"},
                         {k: v for k, v in b.items() if k != "identityOffset"})

    def test_matrix_exit_code_follows_the_expectations(self):
        self.write("board.rom", bios_area(machine("b", "std", "A05", rom=True))[0])
        rows = ("name,identity,rom,me,dos,win,expect\n"
                "tower,%s,,6.0.0.1100,,/L1,me-update\n"
                "\"tower, same\",\"%s\",,,/forceit,,%s\n"
                "older-dump,,board.rom,,,,refuse\n"
                "no-expectation,%s,,,/?,,\n")
        newer, same = identity("A03", last="1234"), identity("A04", last="1234")
        for expect, code, summary in (("me-update", 0, "4 boards, 0 not as expected"),
                                      ("flash", 1, "4 boards, 1 not as expected")):
            with self.subTest(expect=expect):
                path = self.write("boards.csv", rows % (newer, same, expect, newer))
                r = simulate(self.pkg, "--machines", path)
                self.assertEqual(r.returncode, code, r.stdout + r.stderr)
                lines = r.stdout.splitlines()
                self.assertEqual(len(lines), 5, r.stdout)
                self.assertRegex(lines[0], r"^tower +me-update +as expected +DOS \"AFUDOS.exe A04.BIN  /P /B /ICLC /MEUF\"; "
                                           r"Windows option word 0x00010007$")
                # FORCEIT lets the same ME version through too.
                self.assertRegex(lines[1], r"^tower, same +me-update +%s " % ("as expected" if code == 0 else
                                                                              r"DIFFERS \(expected flash\)"))
                self.assertRegex(lines[2], r"^older-dump +refuse +as expected +DOS \"The new BIOS version is too low!\", "
                                           r"exit code 0;")
                self.assertRegex(lines[3], r"^no-expectation +refuse +- +DOS stops at \"/\?\", exit code 1;")
                self.assertEqual(lines[4], summary)

    def test_matrix_json_and_a_board_that_differs(self):
        path = self.write("m.csv", "name,identity,rom,me,dos,win,expect\r\n"
                                   "a,%s,,,/forcetype,,refuse\r\n" % identity("A03", "Other", "1234"))
        r = simulate(self.pkg, "--machines", path, "--json")
        self.assertEqual(r.returncode, 1, r.stderr)
        j = json.loads(r.stdout)
        self.assertEqual([(b["machine"]["name"], b["outcome"], b["expect"], b["asExpected"]) for b in j["boards"]],
                         [("a", "me-update", "refuse", False)])
        self.assertEqual(j["differ"], 1)

    def test_expectations_with_conditions(self):
        """expect as OUTCOME:CONDITION: a text of the flash command's tail, or a refusal's reason."""
        self.write("older.rom", bios_area(machine("b", "std", "A05", rom=True))[0])
        newer, other = identity("A03", last="1234"), identity("A03", "Other", "1234")
        # name, identity, rom, dos, expect, met
        table = [
            ("k1", newer, "", "/K1", "me-update:/K1", True),
            ("k1-meuf", newer, "", "/K1", "me-update:/K1 /MEUF", True),
            ("k2", newer, "", "/K1", "me-update:/K2", False),
            ("outcome-first", newer, "", "/K1", "flash:/K1", False),
            ("system-id", other, "", "", "refuse:system-id", True),
            ("not-the-version", other, "", "", "refuse:bios-version", False),
            ("bios-version", "", "older.rom", "", "refuse:bios-version", True),
            ("help", newer, "", "/?", "refuse:help", True),
            ("help-is-no-system-id", newer, "", "/?", "refuse:system-id", False),
            ("switches", newer, "", "/bogus", "refuse:switches", True),
        ]
        rows = "".join("%s,%s,%s,6.0.0.1100,%s,,%s\n" % (n, i, r, d, e) for n, i, r, d, e, _ in table)
        path = self.write("cond.csv", "name,identity,rom,me,dos,win,expect\n" + rows)
        r = simulate(self.pkg, "--machines", path, "--json")
        self.assertEqual(r.returncode, 1, r.stderr)
        boards = json.loads(r.stdout)["boards"]
        self.assertEqual([(b["machine"]["name"], b["expect"], b["asExpected"]) for b in boards],
                         [(n, e, met) for n, _, _, _, e, met in table])
        text = simulate(self.pkg, "--machines", path).stdout
        self.assertRegex(text, r"\nk2 +me-update +DIFFERS \(expected me-update:/K2\) ")
        for bad, words in (("refuse:too-new", "refuse takes a reason, one of system-id, bios-version, switches, "
                                              "help, not-run"),
                           ("flash:", "names no condition after ':'"),
                           ("flashes:/K1", "expect is empty or one of flash, refuse, me-update")):
            with self.subTest(bad=bad):
                path = self.write("bad.csv", "name,identity,rom,me,dos,win,expect\nx,%s,,,,,%s\n" % (newer, bad))
                r = simulate(self.pkg, "--machines", path)
                self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
                self.assertIn(words, r.stderr)

    def test_the_readme_example_holds(self):
        """The three boards of README.md against a package built as its example is."""
        readme = read_text(os.path.join(REPO, "README.md"))
        csv = re.search(r"\n    (name,identity,rom,me,dos,win,expect\n(?:    .*\n)+)", readme).group(1)
        shown = re.search(r"\n    \$ pkgtool simulate update.exe --machines boards.csv\n((?:    .*\n)+)", readme).group(1)
        work = os.path.join(self.work, "readme")
        for sub in ("win", "dos"):
            os.makedirs(os.path.join(work, sub))
        for name in ("win/FLASHWIN.EXE", "win/MEInfoWin.exe", "dos/AFUDOS.EXE", "dos/MEINFO.EXE", "BIOS.ROM"):
            self.write(os.path.join("readme", name), b"stand-in " + name.encode())
        # The build example: its line and the continued ones after it.
        build = re.search(r"\n    (pkgtool build -o update.exe (?:[^\n]*\\\n)*[^\n]*)\n", readme).group(1)
        args = [a.strip("'") for a in re.findall(r"'[^']*'|\S+", build.replace("\\\n", " "))][1:]
        subprocess.run([PKGTOOL, *args, "--template", program("flashpack-win.exe"), "--dos-stub",
                        program("FLASHDOS.EXE")], cwd=work, check=True, capture_output=True)
        self.write("readme/boards.csv", csv.replace("\n    ", "\n"))
        r = subprocess.run([PKGTOOL, "simulate", "update.exe", "--machines", "boards.csv"], cwd=work,
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(r.stdout, shown.replace("    ", "", 1).replace("\n    ", "\n"))

    def test_board_lists_as_spreadsheets_save_them(self):
        # A byte-order mark, CRLF, quoted fields holding commas, quotes and
        # a line end: the same boards as the plain list.
        newer = identity("A03", last="1234")
        plain = self.write("plain.csv", "name,identity,rom,me,dos,win,expect\n"
                                        "tower a,%s,,6.0.0.1100,/forceit,,me-update\n" % newer)
        sheet = self.write("sheet.csv", ("\ufeffname,identity,rom,me,dos,win,expect\r\n"
                                         "\"tower a\",\"%s\",,6.0.0.1100,/forceit,,me-update\r\n"
                                         "\"b, \"\"2\"\"\r\nrev\",%s,,,,,\r\n" % (newer, newer)).encode("utf-8"))
        p = json.loads(simulate(self.pkg, "--machines", plain, "--json").stdout)
        r = simulate(self.pkg, "--machines", sheet, "--json")
        self.assertEqual(r.returncode, 0, r.stderr)
        s = json.loads(r.stdout)
        self.assertEqual(s["boards"][0], p["boards"][0])
        self.assertEqual(s["boards"][1]["machine"]["name"], 'b, "2"\r\nrev')

    def test_board_list_faults_name_the_line_and_column(self):
        ok = identity("A03", last="1234")
        head = "name,identity,rom,me,dos,win,expect\r\n"
        cases = [
            ("text after a quote", head + 'x,"%s"z,,,,,\r\n' % ok, ":2, column 2 (identity): text after a closing quote"),
            ("unclosed quote", head + "a,%s,,,,,\r\nx,,,\"6.0,,,\r\n" % ok, ":3, column 4 (me): a quote that is never closed"),
            ("identity", head + "x,$QK$12G4,,,,,\r\n", ":2, column 2 (identity): x: the identity"),
            ("no such rom", head + "x,,none.rom,,,,\r\n", ":2, column 3 (rom): x: can not open"),
            ("DOS switches", head + 'x,%s,,,"""/K1""",,\r\n' % ok, ":2, column 5 (dos): x: DOS switches take no quotes"),
            ("expect", head + "x,%s,,,,,maybe\r\n" % ok, ":2, column 7 (expect): x: expect is empty or one of"),
            ("no name", head + ",%s,,,,,\r\n" % ok, ":2, column 1 (name): a board without a name"),
            ("fields", head + "\"multi\r\nline\",%s,,,,\r\n" % ok, ":2: 6 fields, the header has 7"),
            ("BOM before another header", "\ufeffnom,identity,rom,me,dos,win,expect\r\n", ":1: the header must be"),
        ]
        for name, text, fault in cases:
            with self.subTest(name):
                path = self.write("bad.csv", text.encode("utf-8"))
                r = simulate(self.pkg, "--machines", path)
                self.assertEqual((r.returncode, r.stdout), (2, ""), r.stderr)
                self.assertIn(path + fault, r.stderr)

    def test_matrix_memory_is_flat_in_the_boards(self):
        # 20,000 boards with names of 2,000 characters (40 MB of output)
        # take no more memory than 20 short ones.
        row = "%s,$QK$B2$A03$122109$D1$Orvel Tower 440$1234,,6.0.0.1100,,,\n"
        peaks = []
        for n, width in ((20, 8), (20000, 2000)):
            path = self.write("m%d.csv" % n, "name,identity,rom,me,dos,win,expect\n" +
                              "".join(row % ("b%07d" % i).ljust(width, "x") for i in range(n)))
            for extra in ([], ["--json"]):
                code = ("import resource, subprocess, sys; subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL); "
                        "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")
                peaks.append(int(subprocess.run([sys.executable, "-c", code, PKGTOOL, "simulate", self.pkg,
                                                 "--machines", path, *extra], capture_output=True, text=True,
                                                check=True).stdout))
        self.assertLess(max(peaks[2:]), max(peaks[:2]) + 8 * 1024, peaks)

    def test_refused_inputs(self):
        rom = self.write("short.rom", b"\0" * 4096)
        csv = {
            "header.csv": "name,identity,rom,me,dos,win\nx,%s,,,,\n" % identity("A03", last="1234"),
            "both.csv": "name,identity,rom,me,dos,win,expect\nx,%s,short.rom,,,,\n" % identity("A03", last="1234"),
            "expect.csv": "name,identity,rom,me,dos,win,expect\nx,%s,,,,,flashes\n" % identity("A03", last="1234"),
            "quote.csv": "name,identity,rom,me,dos,win,expect\nx,\"%s,,,,,\n" % identity("A03", last="1234"),
            "empty.csv": "name,identity,rom,me,dos,win,expect\n",
        }
        cases = [
            ("no identity", [self.pkg]),
            ("identity and rom", [self.pkg, "--identity", identity("A03", last="1234"), "--rom", rom]),
            ("no raw word", [self.pkg, "--identity", identity("A03")[:-5]]),
            ("raw word not hex", [self.pkg, "--identity", identity("A03", last="12G4")]),
            ("short dump", [self.pkg, "--rom", rom]),
            ("quotes in DOS switches", [self.pkg, "--identity", identity("A03", last="1234"), "--dos", "\"/K1\""]),
            ("matrix with a machine", [self.pkg, "--machines", "x.csv", "--me", "1.2.3.4"]),
        ] + [(name, [self.pkg, "--machines", self.write(name, text)]) for name, text in csv.items()]
        for name, args in cases:
            with self.subTest(case=name):
                r = simulate(*args)
                self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
                self.assertTrue(r.stderr.startswith("pkgtool: "), r.stderr)
        path = self.write("not-a-package", b"MZ")
        r = simulate(path, "--identity", identity("A03", last="1234"))
        self.assertEqual((r.returncode, r.stdout), (1, ""), r.stderr)
        self.assertRegex(r.stderr, r"^pkgtool: %s: not a flashpack package: [^\n]*\n$" % re.escape(path))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[1:])
