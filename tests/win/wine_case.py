#!/usr/bin/env python3
"""wine_case.py -- one end-to-end case of the Windows program under Wine.

    wine_case.py CASE [--arch x64|x86] --root REPO --work DIR [--screenshot PNG]
    wine_case.py list [--arch x64|x86]

Builds a real package with build/bin/pkgtool from the stand-ins of the
architecture (pkgtool's default template for it, or the test build), changes
a block of it where the case needs a package pkgtool would refuse to make,
runs it in a fresh copy of a ready Wine prefix of that architecture (x86: a
32-bit prefix, as 32-bit Windows) under Xvfb with the UI driver, and checks
every message box, FlashResult, the flash utility's command line, the files
left behind, their times and the exit status.
"""
import argparse
import fcntl
import glob
import os
import random
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import mzwrite  # noqa: E402
import pkgblocks  # noqa: E402
import signing  # noqa: E402

FLASHER = "FLASHW.exe"
IMAGE = "IMAGE.BIN"
BIOS_INFO = "$BRD01$X$A05$A$B$C$D"
NEW_ME = "6.0.0.1127"
MEVER_LINE = "Ignition Runtime Image FW Version: 6.0.0.1126"
# Times the stand-in files carry; the extracted copies must carry them too.
FILE_TIME_NS = 1589000000_123456700

MSG = {
    "exists": ("Stop", "Application has existed!", "warning", "OK"),
    "done": ("update", "All files successfully extract to the specified folder.", "information", "OK"),
    "reboot": ("Flash BIOS", "Reboot the computer, Yes or No?", "question", "Yes,No"),
}


def err(text):
    return ("update", text, "error", "OK")


# --- packages -------------------------------------------------------------

def payload(entries, count=None):
    """entries: (name, data, checksum or None, size or None)."""
    return pkgblocks.payload(entries, count, pkgblocks.filetime(FILE_TIME_NS))


def set_block(path, rid, data):
    """Replaces block rid in place; it must not grow."""
    pe = bytearray(open(path, "rb").read())
    pkgblocks.set_block(pe, rid, data)
    open(path, "wb").write(bytes(pe))


def get_block(path, rid):
    return pkgblocks.resource_block(open(path, "rb").read(), rid)


def tools_files(ctx):
    return [(n, open(os.path.join(ctx.tools, n), "rb").read()) for n in sorted(os.listdir(ctx.tools))]


def damage(data):
    b = bytearray(data)
    for i in range(len(b) // 3, len(b) // 3 + 64):
        b[i] ^= 0x5A
    return bytes(b)


def patch_tools(entries_fn, count=None):
    def patch(ctx, pkg):
        set_block(pkg, 2001, pkgblocks.stream(payload(entries_fn(ctx), count)))
    return patch


def patch_damaged(rid):
    def patch(ctx, pkg):
        block = get_block(pkg, rid)
        set_block(pkg, rid, damage(block) if rid == 2001 else block[:16] + damage(block[16:]))
    return patch


def patch_image_checksum(ctx, pkg):
    data = open(os.path.join(ctx.dir, IMAGE), "rb").read()
    body = pkgblocks.stream(payload([(IMAGE, data, (sum(data) + 1) & 0xFFFF, None)]))
    set_block(pkg, 2002, pkgblocks.with_length(get_block(pkg, 2002), body))


def patch_image_name(name):
    """The image payload's one entry renamed (pkgtool refuses to build it)."""
    def patch(ctx, pkg):
        data = open(os.path.join(ctx.dir, IMAGE), "rb").read()
        body = pkgblocks.stream(payload([(name, data[:32768], None, None)]))
        set_block(pkg, 2002, pkgblocks.with_length(get_block(pkg, 2002), body))
    return patch


def patch_flasher_name(name):
    def patch(ctx, pkg):
        block = bytearray(get_block(pkg, 2003))
        block[16 + 4:16 + 524] = name.encode().ljust(520, b"\0")
        set_block(pkg, 2003, bytes(block))
    return patch


def patch_empty_payload(ctx, pkg):
    set_block(pkg, 2001, pkgblocks.stream(b""))


def patch_signed(ctx, pkg):
    """Signed by osslsigncode with a throwaway CA, as a release pipeline signs."""
    signing.TestCA(os.path.join(ctx.dir, "ca")).sign(pkg, pkg)
    r = subprocess.run([os.path.join(ctx.bin, "pkgtool"), "verify", pkg], capture_output=True, text=True)
    assert r.stdout.split("\n")[0] == pkg + ": sound, signed (signer not checked against a trust anchor)", r.stdout


# --- the cases ------------------------------------------------------------
# option: the package's option word; flasher: whether the record names it;
# control: the stand-ins' instructions; script_run: the driver's lines for
# the run (P is the program; a screenshot is taken at a line SHOT, else once
# shot_after exists); boxes: every box, in order; result: FlashResult;
# target: "kept", "removed" or "absent" (never created); exit: P's status,
# by default 1 with FlashResult "1" and 0 otherwise; template: None for
# pkgtool's default template of the architecture, "faulttest" for the test
# build; arches: where the case runs (BOTH for the main cases).
# run_dir: the package's folder; temp: TEMP and TMP of the run; console:
# False starts P without a console, as Explorer does; lines: driver log
# lines that must be there; records: stand-in records that must be there
# ({"flasher" or "meinfo": {key: [values]}}); left: the result file names
# the target folder as not removed.

BOTH = ("x64", "x86")
RUN = "C:\\fptest\\run"


def case(**kw):
    base = dict(option=0x2, flasher=True, args="", control={}, answers=[], patch=None, temp=None,
                boxes=[], result="1", target="kept", exit="auto", cmd=None, pre=[], post=[], check=None,
                template=None, extra_tools={}, arches=("x64",), run_dir=RUN, console=True,
                lines=[], records={}, left=False, keys={})
    base.update(kw)
    if base["exit"] == "auto":
        base["exit"] = 1 if base["result"] == "1" else 0
    return base


def expect_cmd(curme, word, bios=True):
    return lambda cwd: ('{q}{c}\\{f}{q} {q}{c}\\{i}{q}{b} /curme:{m} /newme:{n} /option:{w:08X}'.format(
        q='"' if " " in cwd else "", c=cwd, f=FLASHER, i=IMAGE, b=(" /id:" + BIOS_INFO) if bios else "",
        m=curme, n=NEW_ME, w=word))


# A run held while it copies ZHOLD.DAT (the test build waits there until the
# run is aborted), `action` sent to its dialog at that step.
HELD_STATUS = "Copying ...\\ZHOLD.DAT"


def held_run(action):
    return ["start P C:\\fptest\\run\\update.exe", "%s P %s" % (action, HELD_STATUS), "wait P"]


ME_OK = {"meinfo": {"delay": 1500, "report": "C:\\fptest\\mever.txt"}}

UNI_RUN = "C:\\fptest\\更新"
# An earlier run's value, written by reg.exe as R (the second as S).
STALE_VALUES = "start R C:\\windows\\system32\\reg.exe add HKCU\\Software\\BIOSFLASH /v %s /t REG_DWORD /d %d /f"
MSG_STATUS_TYPE = "The flash utility left RtnStatus of a wrong type or size (not a REG_DWORD), the flash failed!"
UNI_TEMP = "C:\\users\\张伟\\Temp"
RELEASE = "C:\\fptest\\release"


def held_folder_run(ms):
    """Started without a console; the target folder held from the flash
    utility's start for `ms` (0: to the end), the utility then let go."""
    return ["start-noconsole P C:\\fptest\\run\\update.exe", "waitfile C:\\fptest\\flasher.log",
            "hold C:\\fptest\\flasher.log %d" % ms, "touch " + RELEASE, "wait P"]


def flasher_control(status, reboot, **more):
    c = {"flasher": {"status": status, "reboot": reboot}}
    c["flasher"].update(more)
    c.update(ME_OK)
    return c


CASES = {
    # Extract-only, shown, folder kept: the information box, then FlashResult
    # "1" as described, yet exit status 0: the package did all it was for.
    "extract_only": case(arches=BOTH, flasher=False, boxes=[MSG["done"] + ("shown",)], check="times", exit=0),
    # Full flash, option 0x7 (remove folder, shown, MEUF), switch /L1; the ME
    # tool takes 1.5 s and its version must reach the command line.
    "flash_ok": case(arches=BOTH, option=0x7, args="/L1", control=flasher_control(1, 0, hold="C:\\fptest\\release"), result="0",
                     target="removed", cmd=expect_cmd("6.0.0.1126", 0x10007), check="hidden_at_launch",
                     script_run=["start P C:\\fptest\\run\\update.exe /L1", "waitfile C:\\fptest\\flasher.log",
                                 "look P", "touch C:\\fptest\\release", "wait P"]),
    "flash_status_2": case(arches=BOTH, option=0x1, control=flasher_control(2, 1), result="1", target="removed",
                           cmd=expect_cmd("6.0.0.1126", 0x1)),
    # No ME report: the line carries 0.0.0.0; registry values left absent read as -1.
    "flash_no_me_report": case(arches=BOTH, option=0x0, control={"flasher": {}}, result="0",
                               cmd=expect_cmd("0.0.0.0", 0x0)),
    # An ME tool that does not end within its bound (30 s; 2 s in the test
    # build here) is stopped; the line gets 0.0.0.0.
    "me_tool_hangs": case(option=0x0, control={"flasher": {"status": 0, "reboot": 0},
                                               "meinfo": {"delay": 40000, "report": "C:\\fptest\\mever.txt"}},
                          template="faulttest", result="0", cmd=expect_cmd("0.0.0.0", 0x0),
                          script_run=["env FLASHPACK_TEST_ME_WAIT_MS 2000", "start P C:\\fptest\\run\\update.exe",
                                      "wait P"]),
    # Values an earlier run left are cleared before the utility starts: one
    # that writes none has no result of its own (absent: "0"), not the
    # earlier run's status 2.
    "stale_registry_values": case(option=0x0, control={"flasher": {}}, result="0", cmd=expect_cmd("0.0.0.0", 0x0),
                                  script_run=[STALE_VALUES % ("RtnStatus", 2), "wait R",
                                              "start P C:\\fptest\\run\\update.exe", "wait P"]),
    # A utility that crashes before it writes anything, after an earlier run
    # left RtnStatus 1 and RtnReboot 1: a failure named in the box, no
    # restart offered.
    "flasher_crashes": case(arches=BOTH, option=0x0, control=flasher_control(1, 1, crash=1),
                            cmd=expect_cmd("6.0.0.1126", 0x0),
                            boxes=[err("The flash utility ended abnormally (exception 0xC0000005), the flash failed!")
                                   + ("message-only",)],
                            script_run=[STALE_VALUES % ("RtnStatus", 1), "wait R", STALE_VALUES % ("RtnReboot", 1),
                                        "wait S", "start P C:\\fptest\\run\\update.exe", "wait P"]),
    # A result value of another type is no result: "2" as text, 2 as a
    # 64-bit value, and a reboot request as text.
    "status_as_text": case(option=0x0, control=flasher_control(2, 0, type="sz"), cmd=expect_cmd("6.0.0.1126", 0x0),
                           boxes=[err(MSG_STATUS_TYPE) + ("message-only",)]),
    "status_as_qword": case(arches=BOTH, option=0x0, control=flasher_control(2, 1, type="qword"),
                            cmd=expect_cmd("6.0.0.1126", 0x0), boxes=[err(MSG_STATUS_TYPE) + ("message-only",)]),
    # A flash utility that writes its result and ends but leaves a helper
    # running in its job: the job is waited for its bound (120 s; 2 s in the
    # test build here), then the result stands and the helper is named.
    "flasher_leaves_helper": case(template="faulttest", option=0x0,
                                  control=flasher_control(1, 0, helper=1, helper_hold=RELEASE), result="0",
                                  cmd=expect_cmd("6.0.0.1126", 0x0), keys={"StillRunning": r"FLASHW\.exe \(\d+\)(, .+)?"},
                                  records={"flasher": {"helper": ["started", "done"]}},
                                  script_run=["env FLASHPACK_TEST_FLASH_JOB_WAIT_MS 2000",
                                              "start P C:\\fptest\\run\\update.exe", "wait P", "touch " + RELEASE,
                                              "waitfile C:\\fptest\\helper.done"]),
    # The extraction folder the dialog shows, while the flash utility runs
    # from it: a process of the same user can neither remove it nor rename
    # it to put a link of its name in its place.
    "target_folder_held": case(option=0x0, control=flasher_control(1, 0, hold=RELEASE), result="0",
                               cmd=expect_cmd("6.0.0.1126", 0x0), check="swap_refused",
                               script_run=["start P C:\\fptest\\run\\update.exe", "waitfile C:\\fptest\\flasher.log",
                                           "swap P", "touch " + RELEASE, "wait P"]),
    # The ME report's line carries switches and a quote after the version:
    # only the version reaches the command line.
    "me_report_steers": case(option=0x0, control=flasher_control(1, 0), result="0", cmd=expect_cmd("6.0.0.1126", 0x0),
                             mever=MEVER_LINE + ' /option:FFFFFFFF /forceit "x\n'),
    # The matching line lies past the first 3 MB of the report: it is read.
    "me_report_far": case(option=0x0, control=flasher_control(1, 0), result="0", cmd=expect_cmd("6.0.0.1126", 0x0),
                          mever=("filler " * 150 + "\n") * 3000 + MEVER_LINE + "\n"),
    # A full disk under the temporary folder, while the compressed tools are
    # staged and while they are expanded: the file that could not be
    # written is named, not a damaged package.
    "disk_full_staging": case(temp="C:\\fptest\\small", temp_size=lambda ctx, pkg: len(get_block(pkg, 2001)) // 2,
                              target="absent", boxes=[err(r"re:Disk full or write error on C:\\fptest\\small\\0\$_"
                                                          r"[0-9A-F]{16}\.tmp\\[0-9A-F]{8}, extracting process aborted!")
                                                      + ("shown",)]),
    "disk_full_expanding": case(temp="C:\\fptest\\small", temp_size=lambda ctx, pkg: len(get_block(pkg, 2001)) + 65536,
                                target="absent", boxes=[err(r"re:Disk full or write error on C:\\fptest\\small\\0\$_"
                                                            r"[0-9A-F]{16}\.tmp\\[0-9A-F]{8}, extracting process aborted!")
                                                        + ("shown",)]),
    # TEMP names a folder that is not there: its path, not "too long".
    "temp_missing": case(temp="C:\\fptest\\nosuch", temp_missing=True, result="1", target="absent", exit=18,
                         boxes=[err("The temporary folder C:\\fptest\\nosuch\\ is missing or can not be used, "
                                    "extracting process aborted!") + ("hidden",)]),
    # A shut-down asked for while the flash utility runs is refused, in
    # hidden mode too (the dialog is message-only there; a hidden top-level
    # window of the program's own is asked); once it has ended, at the
    # restart question, it is allowed.
    "shutdown_during_flash": case(arches=BOTH, option=0x0, control=flasher_control(1, 1, hold=RELEASE),
                                  answers=["defer"], result="0", cmd=expect_cmd("6.0.0.1126", 0x0),
                                  boxes=[MSG["reboot"] + ("message-only",)],
                                  lines=["endsession P refused", "endsession P allowed"],
                                  script_run=["start P C:\\fptest\\run\\update.exe",
                                              "waitfile C:\\fptest\\flasher.log", "endsession P",
                                              "touch " + RELEASE, "waitfile C:\\fptest\\box-shown", "endsession P",
                                              "release No", "wait P"]),
    # An old FlashBIOS.log that is read-only gives way to this run's result.
    "result_read_only": case(option=0x0, control=flasher_control(2, 0), cmd=expect_cmd("6.0.0.1126", 0x0),
                             old_result="readonly"),
    # A result file that can not be written (a folder holds its name): the
    # program says so and ends with status 3, whatever the flash did.
    "result_unwritable": case(arches=BOTH, option=0x0, control=flasher_control(1, 0), cmd=expect_cmd("6.0.0.1126", 0x0),
                              old_result="folder", result=None, exit=3,
                              boxes=[err("The result file C:\\fptest\\run\\FlashBIOS.log can not be written, "
                                         "the result of this run is not recorded!") + ("message-only",)]),
    "blank_in_folder": case(arches=BOTH, option=0x1, control=flasher_control(1, 0), result="0", target="removed",
                            temp="C:\\fptest\\Jo Smith\\Temp", cmd=expect_cmd("6.0.0.1126", 0x1)),
    "restart_no": case(arches=BOTH, option=0x100, args="/reboot", control=flasher_control(1, 1), answers=["No"],
                       boxes=[MSG["reboot"] + ("message-only",)], result="0", cmd=expect_cmd("6.0.0.1126", 0x100)),
    # What a restart leaves: Wine runs the RunOnce entries when it restarts.
    "restart_yes": case(option=0x0, control=flasher_control(1, 1), answers=["Yes"],
                        script_run=["start R C:\\windows\\system32\\reg.exe add "
                                    "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce /v fptest "
                                    "/t REG_SZ /d \"cmd /c echo restarted> C:\\fptest\\restarted.txt\" /f",
                                    "wait R", "start P C:\\fptest\\run\\update.exe", "wait P"],
                        boxes=[MSG["reboot"] + ("message-only",)], result="0", check="rebooted", exit=None),
    "no_restart_noreboot": case(option=0x100, control=flasher_control(1, 1), result="0"),
    "debug_wait_result": case(option=0x0, args="/dbg", control=flasher_control(0, 0), result="0",
                              boxes=[err("WaitForSingleObject:WAIT_OBJECT_0") + ("message-only",)],
                              cmd=expect_cmd("6.0.0.1126", 0x80000)),
    # A second copy while the first waits at the restart question, its
    # result already written: the second is refused before it touches the
    # result file, ends with status 2, and the first's result stands.  The
    # first holds the machine-wide name (Global\) and the session's.
    "second_instance": case(arches=BOTH, option=0x0, control=flasher_control(1, 1), answers=["defer"],
                            lines=["mutex Global\\DEZ BIOS Dorvane held", "mutex DEZ BIOS Dorvane held"],
                            script_run=["start P C:\\fptest\\run\\update.exe",
                                        "waitfile C:\\fptest\\box-shown",
                                        "mutex Global\\DEZ BIOS Dorvane", "mutex DEZ BIOS Dorvane",
                                        "start Q C:\\fptest\\run\\update.exe",
                                        "wait Q",
                                        "copy C:\\fptest\\run\\FlashBIOS.log C:\\fptest\\second.log",
                                        "release No",
                                        "wait P"],
                            boxes=[MSG["reboot"] + ("message-only",), MSG["exists"] + ("hidden",)], result="0",
                            check="second"),
    # Failures that a package can cause.
    "damaged_tools": case(arches=BOTH, patch=patch_damaged(2001), target="absent",
                          boxes=[err("Fail to decompress the WINFLSAH data, extracting process aborted!") + ("shown",)]),
    "damaged_image": case(patch=patch_damaged(2002), check="tools_only",
                          boxes=[err("Fail to decompress the BINFILE data, extracting process aborted!") + ("shown",)]),
    "empty_payload": case(patch=patch_empty_payload, target="absent",
                          boxes=[err("No data in the decompressed data file, extracting process aborted!") + ("shown",)]),
    "zero_entries": case(patch=patch_tools(lambda ctx: [], 0), target="absent",
                         boxes=[err("No file require to extract, process aborted!") + ("shown",)]),
    "zero_size_entry": case(
        patch=patch_tools(lambda ctx: [(n, d, None, None) for n, d in tools_files(ctx)[:2]] + [("ZERO.DAT", b"", None, 0)]),
        target="absent", boxes=[err("Invalid data file size, extracting process aborted!") + ("shown",)]),
    "bad_name": case(patch=patch_tools(lambda ctx: [("..\\ESCAPE.DLL", b"x", None, None)]), target="absent",
                     boxes=[err("Invalid file name in the data file, extracting process aborted!") + ("shown",)]),
    "directory_past_end": case(patch=patch_tools(lambda ctx: [("A.DLL", b"x", None, None)], 5), target="absent",
                               boxes=[err("The file list runs past the end of the data file, extracting process aborted!") + ("shown",)]),
    "data_past_end": case(patch=patch_tools(lambda ctx: [("A.DLL", b"xy", None, 9)]), target="absent",
                          boxes=[err("The file data runs past the end of the data file, extracting process aborted!") + ("shown",)]),
    "checksum_mismatch": case(arches=BOTH, patch=patch_image_checksum, check="tools_only",
                              boxes=[err("ME bin checksum failed, ME flash aborted!") + ("shown",)]),
    # The image named like the flash utility, letter case aside: it would
    # replace the utility in the folder both land in.  Refused before the
    # image is written; the tools stay (FlashResult "1").
    "image_named_like_tool": case(option=0x2, patch=patch_image_name(FLASHER.lower()), check="tools_only",
                                  boxes=[err("Duplicate file name in the data file, extracting process aborted!")
                                         + ("shown",)]),
    "missing_flasher": case(arches=BOTH, option=0x0, patch=patch_flasher_name("NOSUCH.exe"), check="tools_only",
                            control=ME_OK, boxes=[err("Fail to launch program, process aborted!") + ("message-only",)]),
    # A signed package (Wine checks no signature: this shows that the
    # certificate table at the end changes nothing of the run).
    "signed_package": case(option=0x1, patch=patch_signed, control=flasher_control(1, 0), result="0",
                           target="removed", cmd=expect_cmd("6.0.0.1126", 0x1)),
    # The shown dialog while the ME tool runs (as in the README's screenshot, which make demo takes).
    "shown_during_me_query": case(arches=BOTH, option=0x3, control={"flasher": {"status": 1, "reboot": 0},
                                                       "meinfo": {"delay": 3000, "report": "C:\\fptest\\mever.txt"}},
                                  result="0", target="removed", cmd=expect_cmd("6.0.0.1126", 0x3),
                                  shot_after="C:\\fptest\\meinfo.log"),
    # A deep temporary folder: the command line passes 260 bytes and reaches
    # the flash utility whole.
    "long_command_line": case(arches=BOTH, option=0x1, control=flasher_control(1, 0), result="0", target="removed",
                              temp="C:\\fptest\\" + "L" * 180 + "\\Temp", cmd=expect_cmd("6.0.0.1126", 0x1)),
    # Deeper still: a tool's path would pass MAX_PATH; refused before any file is written.
    "path_too_long": case(arches=BOTH, temp="C:\\fptest\\" + "P" * 220 + "\\T", target="absent",
                          extra_tools={"A_LONG_LIBRARY_NAME_FOR_THE_FLASHER.DLL": b"lib"},
                          boxes=[err("The path is too long, extracting process aborted!") + ("shown",)]),
    # A processor fault in the worker (the test build faults on ZFAULT.DAT, the
    # last tools entry, once it is copied): no box, the walk takes the tools'
    # copies out of the target folder again, no staging, FlashResult "1".
    "fault_in_worker": case(arches=BOTH, template="faulttest", extra_tools={"ZFAULT.DAT": b"z"},
                            check="empty_target"),
    # A fault inside the shell's folder browser (the test build faults in the
    # browser as it opens) is caught.  Opening the browser disables the
    # dialog, and the cancel-mode message that brings ends the run before the
    # worker starts: quit code 18, no result file, and no crash.  The first
    # tick waits 30 s, so the click comes first however busy the machine is.
    "fault_in_browser": case(arches=BOTH, template="faulttest", flasher=False,
                             result=None, target="absent", exit=18,
                             script_run=["env FLASHPACK_TEST_FIRST_TICK_MS 30000",
                                         "start P C:\\fptest\\run\\update.exe", "click P 1002", "wait P"]),
    # Cancel mode while the worker copies ZHOLD.DAT, the last tools entry: no
    # box, no staging, FlashResult "1", status 1, and no image extracted.
    "abort": case(arches=BOTH, option=0x2, template="faulttest", extra_tools={"ZHOLD.DAT": b"h"},
                  check="tools_only", script_run=held_run("cancel")),
    # Cancel mode after the verification, while the ME tool runs: the worker
    # goes to its closing sequence and never starts the flash utility.
    "cancel_during_me_query": case(arches=BOTH, option=0x2, check="no_flash",
                                   control={"flasher": {"status": 1, "reboot": 0},
                                            "meinfo": {"hold": "C:\\fptest\\release",
                                                       "report": "C:\\fptest\\mever.txt"}},
                                   script_run=["start P C:\\fptest\\run\\update.exe",
                                               "waitfile C:\\fptest\\meinfo.log", "cancel P Update completed.",
                                               "touch C:\\fptest\\release", "wait P"]),
    # Before the first tick: no worker, quit code 18, and no result file at all
    # (an earlier run's is gone at the start).  The test build's first tick
    # waits 30 s here, so the cancel comes first however busy the machine is.
    "cancel_before_worker": case(arches=BOTH, option=0x2, result=None, target="absent", exit=18, old_result=True,
                                 template="faulttest",
                                 script_run=["env FLASHPACK_TEST_FIRST_TICK_MS 30000",
                                             "start P C:\\fptest\\run\\update.exe", "cancel-early P", "wait P"]),
    # The close box at the same step: the dialog ends, the worker still runs
    # its closing sequence before the process ends.
    "close_while_running": case(arches=BOTH, option=0x2, template="faulttest",
                                extra_tools={"ZHOLD.DAT": b"h"}, check="tools_only", script_run=held_run("close")),
    # A comctl32.dll beside the package, and Wine told by DllOverrides
    # native,builtin to prefer a DLL found there (as Windows does for DLLs
    # that are not KnownDLLs): ccimport, which imports comctl32, takes the
    # plant; the program does not.
    "planted_dll": case(option=0x1, control=flasher_control(1, 0), result="0", target="removed",
                        cmd=expect_cmd("6.0.0.1126", 0x1), arches=BOTH, run_files=["comctl32.dll", "ccimport.exe"],
                        check="planted",
                        script_run=["start R C:\\windows\\system32\\reg.exe add HKCU\\Software\\Wine\\DllOverrides "
                                    "/v comctl32 /t REG_SZ /d native,builtin /f", "wait R",
                                    "start C C:\\fptest\\run\\ccimport.exe",
                                    "wait C", "start P C:\\fptest\\run\\update.exe", "wait P"]),
    # The switches as typed: a quoted program name ends at its closing quote.
    "switches_as_typed": case(option=0x1, control=flasher_control(1, 0), result="0", target="removed",
                              cmd=expect_cmd("6.0.0.1126", 0x1 | 0x4 | 0x1000), arches=BOTH,
                              script_run=['startline P C:\\fptest\\run\\update.exe '
                                          '"C:\\fptest\\run\\update.exe"/meuf/K0', "wait P"]),
    # The shown dialog before the first tick (30 s away in the test build):
    # "Extract Files Here:" reads whole, not painted over by the status line
    # below it, and the manifest brought Common Controls 6 (the system's
    # side-by-side copy).  Then cancel mode: the run never started, exit 18.
    "shown_before_first_tick": case(option=0x2, template="faulttest", flasher=False, result=None, target="absent",
                                    exit=18, arches=BOTH, check="label",
                                    script_run=["env FLASHPACK_TEST_FIRST_TICK_MS 30000",
                                                "start P C:\\fptest\\run\\update.exe", "ink P 1005", "module P comctl32.dll",
                                                "SHOT", "cancel-early P", "wait P"]),

    # --- folder names of any kind ------------------------------------------
    # The package in C:\fptest\更新 and TEMP in C:\users\张伟\Temp, names
    # the ANSI code page (1252) lacks: FlashBIOS.log beside the package,
    # nothing left in the temporary folder, and the tools get the target's
    # short form, by which the flash utility finds the image and the ME tool
    # writes the report that the program reads.
    "unicode_folders": case(arches=BOTH, option=0x1, run_dir=UNI_RUN, temp=UNI_TEMP, control=flasher_control(1, 0),
                            result="0", target="removed", cmd=expect_cmd("6.0.0.1126", 0x1)),
    # The same for an extract-only package that keeps its files: they are in
    # the folder of that name, whole and with their times.
    "unicode_folders_kept": case(flasher=False, run_dir=UNI_RUN, temp=UNI_TEMP, check="times", exit=0,
                                 boxes=[MSG["done"] + ("shown",)]),
    # Names the code page holds reach the tools as they are.
    "ansi_folders": case(option=0x1, run_dir="C:\\fptest\\café", temp="C:\\users\\José\\Temp",
                         control=flasher_control(1, 0), result="0", target="removed",
                         cmd=expect_cmd("6.0.0.1126", 0x1)),
    # A program folder that holds the program's path but not FlashBIOS.log
    # (247 + 14 characters) is refused before anything runs: the run never
    # started.
    "result_path_too_long": case(run_dir="C:\\fptest\\" + "R" * 237, result=None, target="absent", exit=18,
                                 boxes=[("", "The path is too long, extracting process aborted!", "error", "OK",
                                         "hidden")]),

    # --- runs as Explorer starts them: no console --------------------------
    # The console stand-ins run without a console window; the ME tool gets
    # a console of its own that shows nothing.
    "no_console": case(arches=BOTH, option=0x1, console=False, control=flasher_control(1, 0), result="0",
                       target="removed", cmd=expect_cmd("6.0.0.1126", 0x1),
                       records={"meinfo": {"console": ["yes"], "window": ["no"]}}),
    # Something holds the target folder for a second after the flash
    # utility has ended: its removal is tried again until it goes.
    "folder_held_briefly": case(option=0x1, console=False, control=flasher_control(1, 0, hold=RELEASE),
                                result="0", target="removed", cmd=expect_cmd("6.0.0.1126", 0x1),
                                lines=["hold taken", "released present"], script_run=held_folder_run(1000)),
    # Held beyond the retries: the folder stays (empty), FlashBIOS.log names it.
    "folder_held": case(arches=BOTH, option=0x1, console=False, control=flasher_control(1, 0, hold=RELEASE),
                        result="0", target="kept", left=True, cmd=expect_cmd("6.0.0.1126", 0x1),
                        lines=["hold taken"], script_run=held_folder_run(0)),

    # --- tools that hand their work to a process of their own --------------
    # The flash utility's child writes RtnStatus 2 a second and a half after
    # the utility ended, the ME tool's child the report a second after: both
    # are awaited, so the run fails and the report's version is passed on,
    # and the folder the children ran in is removed.
    "tools_hand_off": case(arches=BOTH, option=0x1, console=False, result="1", target="removed",
                           control={"flasher": {"status": 2, "reboot": 0, "handoff": 1, "delay": 1500},
                                    "meinfo": {"handoff": 1, "delay": 1000, "report": "C:\\fptest\\mever.txt"}},
                           cmd=expect_cmd("6.0.0.1126", 0x1),
                           records={"flasher": {"handed": ["1"], "done": ["child"]},
                                    "meinfo": {"handed": ["1"], "done": ["child"]}}),

    # The ME tool's child breaks away from the tool's job and writes the
    # report a second later: the time the program waits at least (500 ms;
    # 4 s in the test build here, so that a slow process start on a loaded
    # machine does not decide the case) still reads it.
    "me_report_from_apart": case(arches=BOTH, option=0x1, result="0", target="removed", template="faulttest",
                                 control={"flasher": {"status": 1, "reboot": 0},
                                          "meinfo": {"handoff": 1, "apart": 1, "delay": 1000,
                                                     "report": "C:\\fptest\\mever.txt"}},
                                 cmd=expect_cmd("6.0.0.1126", 0x1), records={"meinfo": {"handed": ["1"], "done": ["child"]}},
                                 script_run=["env FLASHPACK_TEST_ME_MIN_MS 4000", "start P C:\\fptest\\run\\update.exe",
                                             "wait P"]),

    # --- the dialog ends before the worker ---------------------------------
    # The dialog is closed while the worker's checksum box is up, and the
    # box stays up three times as long as the worker may take to finish:
    # the wait lasts as long as the box, then the walk and the closing
    # sequence run (the image goes, the tools stay, FlashResult "1").
    "close_during_box": case(template="faulttest", patch=patch_image_checksum, check="tools_only", answers=["defer"],
                             boxes=[err("ME bin checksum failed, ME flash aborted!") + ("shown",)],
                             script_run=["env FLASHPACK_TEST_FINISH_WAIT_MS 1000", "start P C:\\fptest\\run\\update.exe",
                                         "waitfile C:\\fptest\\box-shown", "close P", "sleep 3000", "release OK",
                                         "wait P"]),
    # A worker that never finishes (stuck on ZSTUCK.DAT, the last tools
    # entry): after the wait the dialog's thread removes the staging items
    # itself and records FlashResult "1".
    "worker_given_up": case(template="faulttest", extra_tools={"ZSTUCK.DAT": b"s"},
                            script_run=["env FLASHPACK_TEST_FINISH_WAIT_MS 1000", "start P C:\\fptest\\run\\update.exe",
                                        "close P Copying ...\\ZSTUCK.DAT", "wait P"]),
    # Cancel mode while the flash utility runs, which then takes three times
    # as long as the worker may take to finish: the program waits for it and
    # ends with its result and the folder removed.
    "cancel_during_flash": case(arches=BOTH, template="faulttest", option=0x1,
                                control=flasher_control(1, 0, hold=RELEASE), result="0", target="removed", cmd=expect_cmd("6.0.0.1126", 0x1),
                                script_run=["env FLASHPACK_TEST_FINISH_WAIT_MS 1000",
                                            "start P C:\\fptest\\run\\update.exe", "waitfile C:\\fptest\\flasher.log",
                                            "cancel P Update completed.", "sleep 3000", "touch " + RELEASE, "wait P"]),
}


# The rows of the damaged-package table (tests/support/damaged.py) that it
# marks for Windows: the same damages applied to this package.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import damaged  # noqa: E402


def patch_row(damage):
    def patch(ctx, pkg):
        data = open(pkg, "rb").read()
        open(pkg, "wb").write(damage(data))
    return patch


for _name, _damage, _fault, _dos, _dosbox, _wine in damaged.ROWS:
    if _wine:
        CASES["damaged_" + re.sub(r"[^a-z0-9]+", "_", _name.lower()).strip("_")] = case(
            patch=patch_row(_damage),
            boxes=[("update", _wine["text"], _wine["icon"], "OK", _wine["dialog"])],
            target="kept" if _wine["after"] in ("kept", "tools_only") else "absent",
            check="tools_only" if _wine["after"] == "tools_only" else None,
            # A package that only extracts ends with 0, though its FlashResult is "1".
            exit=0 if _wine["text"].startswith("All files successfully extract") else "auto")


# --- running ---------------------------------------------------------------

class Ctx:
    pass


def make_stub(path):
    """A DOS program that only ends, while the real one is not built."""
    # mov ah,4Ch; int 21h, started at 100h of the program segment prefix
    code = bytes([0xB4, 0x4C, 0xCD, 0x21])
    open(path, "wb").write(mzwrite.mz_program(code, cs=0xFFF0, ip=0x100, ss=0xFFF0, sp=0xFFFC))


def prepare_inputs(ctx, c):
    rnd = random.Random(7)
    os.makedirs(ctx.tools)
    os.makedirs(ctx.dostools)
    shutil.copy(os.path.join(ctx.wintest, "fakeflash.exe"), os.path.join(ctx.tools, FLASHER))
    shutil.copy(os.path.join(ctx.wintest, "fakemeinfo.exe"), os.path.join(ctx.tools, "MEInfoWin.exe"))
    open(os.path.join(ctx.tools, "FLASH.SYS"), "wb").write(bytes(rnd.randrange(256) for _ in range(5000)))
    for n, data in c["extra_tools"].items():
        open(os.path.join(ctx.tools, n), "wb").write(data)
    open(os.path.join(ctx.dostools, "AFUDOS.EXE"), "wb").write(b"MZ dos flash stand-in")
    open(os.path.join(ctx.dir, IMAGE), "wb").write(bytes(rnd.randrange(256) for _ in range(65536)))
    for p in glob.glob(os.path.join(ctx.tools, "*")) + [os.path.join(ctx.dir, IMAGE)]:
        os.utime(p, ns=(FILE_TIME_NS, FILE_TIME_NS))
    dos = os.path.join(ctx.bin, "FLASHDOS.EXE")
    if os.path.exists(dos):
        shutil.copy(dos, os.path.join(ctx.dir, "stub.exe"))
    else:
        make_stub(os.path.join(ctx.dir, "stub.exe"))


def build_package(ctx, c):
    pkg = os.path.join(ctx.dir, "update.exe")
    cmd = [os.path.join(ctx.bin, "pkgtool"), "build", "-o", pkg, "--arch", ctx.arch,
           "--dos-stub", os.path.join(ctx.dir, "stub.exe"),
           "--win-tools", ctx.tools, "--dos-tools", ctx.dostools, "--image", os.path.join(ctx.dir, IMAGE),
           "--dos-flasher", "AFUDOS.EXE", "--bios-info", BIOS_INFO, "--me-version", NEW_ME,
           "--option", "0x%X" % c["option"]]
    if c["template"] == "faulttest":
        cmd += ["--template", os.path.join(ctx.wintest, "flashpack-win-faulttest.exe")]
    # A package without a Windows flash utility only unpacks: build asks to be told.
    cmd += ["--flasher", FLASHER] if c["flasher"] else ["--allow-empty", "flasher"]
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    if c["patch"]:
        c["patch"](ctx, pkg)
    return pkg


def ini(sections):
    return "".join("[%s]\r\n" % s + "".join("%s=%s\r\n" % kv for kv in keys.items()) for s, keys in sections.items())


def ansi_holds(text):
    try:
        text.encode("cp1252")
        return True
    except UnicodeEncodeError:
        return False


def win_to_host(ctx, path):
    assert path[:3].upper() == "C:\\"
    return os.path.join(ctx.prefix, "drive_c", *path[3:].split("\\"))


def temp_folder(ctx, c):
    if c["temp"]:
        return win_to_host(ctx, c["temp"])
    found = glob.glob(os.path.join(ctx.prefix, "drive_c", "users", "*", "Temp"))
    return found[0]


def parse_log(path):
    lines = open(path, encoding="utf-8", errors="replace").read().splitlines() if os.path.exists(path) else []
    boxes = []
    for line in lines:
        m = re.match(r"box caption=(.*)\|text=(.*)\|icon=(.*)\|buttons=(.*)\|dialog=(.*)$", line)
        if m:
            boxes.append(m.groups())
    return lines, boxes


def records(path):
    """A stand-in's records; they are ANSI text (code page 1252 in Wine here)."""
    out = {}
    if os.path.exists(path):
        for line in open(path, encoding="cp1252", errors="replace").read().splitlines():
            k, _, v = line.partition("=")
            out.setdefault(k, []).append(v)
    return out


def result_keys(ctx):
    """FlashBIOS.log beside the package as {key: value}, or None."""
    path = os.path.join(ctx.run_dir, "FlashBIOS.log")
    if not os.path.isfile(path):
        return None
    lines = open(path, encoding="latin-1").read().splitlines()
    return dict(l.split("=", 1) for l in lines if "=" in l)


def flash_result(ctx):
    keys = result_keys(ctx)
    return keys.get("FlashResult") if keys is not None else None


def ready_prefix(root, work, arch="x64"):
    """The ready prefix of the architecture that each case copies, made once
    under a lock."""
    ready = os.path.join(work, "prefix-" + arch)
    os.makedirs(work, exist_ok=True)
    with open(os.path.join(work, "prefix.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        subprocess.run([os.path.join(root, "scripts", "wine-prefix.sh"), ready, arch], check=True)
    return ready


# Wine's own programs and DLLs: no case writes there, so every copy of a
# ready prefix shares them (hard links); the rest (registry, profile,
# folders the cases write in) is copied.  A 64-bit prefix holds 1.2 GB of
# them, the 32-bit one 0.6 GB.
SHARED_IN_PREFIX = ("system32", "syswow64", "winsxs")


def tool_prefix(kind):
    """For the suites that run one test program of their own: the command
    line (--arch, --root, --work) and a fresh copy of the ready prefix in a
    folder of the run; (args, root, folder, prefix, drive_c)."""
    ap = argparse.ArgumentParser()
    ap.add_argument("--arch", choices=BOTH, default="x64")
    ap.add_argument("--root", required=True)
    ap.add_argument("--work", required=True)
    a = ap.parse_args()
    root, work = os.path.abspath(a.root), os.path.abspath(a.work)
    ready = ready_prefix(root, work, a.arch)
    here = os.path.join(work, "%s-%s-%d" % (kind, a.arch, os.getpid()))
    shutil.rmtree(here, ignore_errors=True)
    os.makedirs(here)
    prefix = os.path.join(here, "prefix")
    copy_prefix(ready, prefix)
    return a, root, here, prefix, os.path.join(prefix, "drive_c")


def copy_prefix(ready, dest):
    shared = tuple(os.path.join(ready, "drive_c", "windows", d) + os.sep for d in SHARED_IN_PREFIX)

    def copy(src, dst):
        if src.startswith(shared):
            os.link(src, dst)
        else:
            shutil.copy2(src, dst)
    shutil.copytree(ready, dest, symlinks=True, copy_function=copy)


def run(name, arch, root, work, screenshot=None):
    c = CASES[name]
    ctx = Ctx()
    ctx.root = root
    ctx.arch = arch
    ctx.bin = os.path.join(root, "build", "bin")
    ctx.wintest = os.path.join(ctx.bin, "wintest", arch)
    # Unique per run: two suites may run at once in one build tree.
    ctx.dir = os.path.join(work, "%s-%s-%d" % (name, arch, os.getpid()))
    shutil.rmtree(ctx.dir, ignore_errors=True)
    os.makedirs(ctx.dir)
    ctx.tools = os.path.join(ctx.dir, "wintools")
    ctx.dostools = os.path.join(ctx.dir, "dostools")
    prepare_inputs(ctx, c)
    pkg = build_package(ctx, c)

    ready = ready_prefix(root, work, arch)
    ctx.prefix = os.path.join(ctx.dir, "prefix")
    copy_prefix(ready, ctx.prefix)
    ctx.c_fptest = os.path.join(ctx.prefix, "drive_c", "fptest")
    ctx.run_dir = win_to_host(ctx, c["run_dir"])
    os.makedirs(ctx.run_dir)
    shutil.copy(pkg, os.path.join(ctx.run_dir, "update.exe"))
    old = os.path.join(ctx.run_dir, "FlashBIOS.log")
    if c.get("old_result") == "folder":
        os.makedirs(old)
    elif c.get("old_result"):
        open(old, "w").write("[FLASHBIOS]\r\nFlashResult=0\r\n")
        if c["old_result"] == "readonly":
            os.chmod(old, 0o444)
    shutil.copy(os.path.join(ctx.wintest, "fpdriver.exe"), ctx.c_fptest)
    for n in c.get("run_files", []):
        shutil.copy(os.path.join(ctx.wintest, n), ctx.run_dir)
    open(os.path.join(ctx.c_fptest, "control.ini"), "w").write(ini(c["control"]))
    open(os.path.join(ctx.c_fptest, "mever.txt"), "w").write(c.get("mever") or
                                                             "Intel(R) ME information\n" + MEVER_LINE + "\n")
    if c["temp"] and not c.get("temp_missing"):
        os.makedirs(win_to_host(ctx, c["temp"]))
    temp = temp_folder(ctx, c) if not c.get("temp_missing") else None
    before = set(os.listdir(temp)) if temp else set()

    script = []
    if c["temp"]:
        script += ["env TEMP " + c["temp"], "env TMP " + c["temp"]]
    run_lines = c.get("script_run") or ["%s P %s\\update.exe%s" % ("start" if c["console"] else "start-noconsole",
                                                                    c["run_dir"], " " + c["args"] if c["args"] else ""),
                                        "wait P"]
    # The screenshot is taken once box-shown exists; box-go says it is done.
    # It comes where the script says SHOT, else once shot_after exists.
    shot = ["touch C:\\fptest\\box-shown", "waitfile C:\\fptest\\box-go"]
    if "SHOT" in run_lines:
        at = run_lines.index("SHOT")
        run_lines = run_lines[:at] + (shot if screenshot else []) + run_lines[at + 1:]
    elif screenshot:
        run_lines = run_lines[:-1] + ["waitfile " + c["shot_after"]] + shot + run_lines[-1:]
    if c["answers"]:
        script.append("answer " + " ".join(c["answers"]))
    script += run_lines
    open(os.path.join(ctx.c_fptest, "script.txt"), "w", encoding="utf-8").write("\r\n".join(script) + "\r\n")
    env = dict(os.environ)
    if screenshot:
        env.update(WINE_RUN_SHOT=screenshot, WINE_RUN_SHOT_WHEN=os.path.join(ctx.c_fptest, "box-shown"),
                   WINE_RUN_SHOT_DONE=os.path.join(ctx.c_fptest, "box-go"))
    runner = [os.path.join(root, "scripts", "wine-run.sh"), ctx.prefix, "150",
              "C:\\fptest\\fpdriver.exe", "C:\\fptest\\script.txt", "C:\\fptest\\driver.log"]
    if c.get("temp_size"):
        # A full disk: the temporary folder is a small tmpfs of its own, in a
        # mount namespace of the run: a user's own namespace for a user (no
        # root needed); root needs none, and may not make one in a chroot.
        runner = ["unshare", "-m" if os.geteuid() == 0 else "-rm", "sh", "-c", 'mount -t tmpfs -o size=$1 tmpfs "$2" && shift 2 && exec "$@"', "sh",
                  str(c["temp_size"](ctx, pkg)), temp] + runner
    subprocess.run(runner, env=env)

    fails = []

    def expect(ok, what):
        if not ok:
            fails.append(what)

    lines, boxes = parse_log(os.path.join(ctx.c_fptest, "driver.log"))
    def box_matches(got, want):
        # A text that begins with "re:" is a pattern.
        return len(got) == len(want) and all(
            re.fullmatch(w[3:], g) if w.startswith("re:") else g == w for g, w in zip(got, want))
    expect(len(boxes) == len(c["boxes"]) and all(box_matches(tuple(b), tuple(w)) for b, w in zip(boxes, c["boxes"])),
           "boxes: %r, expected %r" % (boxes, c["boxes"]))
    if c["exit"] is not None:
        expect("exit P %d" % c["exit"] in lines, "exit status: %r" % [l for l in lines if l.startswith("exit")])
    if c["check"] != "rebooted":
        expect(flash_result(ctx) == c["result"], "FlashResult %r, expected %r" % (flash_result(ctx), c["result"]))

    after = set(os.listdir(temp)) if temp else set()
    new = sorted(after - before)
    staging = [n for n in new if n.startswith("0$_") or re.fullmatch(r"[0-9A-F]{8}", n)]
    expect(not staging, "staging left in the temporary folder: %r" % staging)
    targets = [n for n in new if n.startswith("_") and n.endswith(".tmp")]
    others = [n for n in new if n not in targets and n not in staging]
    expect(not others, "unexpected files in the temporary folder: %r" % others)
    if c["target"] == "kept":
        expect(len(targets) == 1, "target folder kept: %r" % new)
    elif c["target"] in ("removed", "absent"):
        expect(not targets, "target folder %s: %r" % (c["target"], new))

    flasher = records(os.path.join(ctx.c_fptest, "flasher.log"))
    meinfo = records(os.path.join(ctx.c_fptest, "meinfo.log"))
    for log, keys in c["records"].items():
        got = {"flasher": flasher, "meinfo": meinfo}[log]
        for k, v in keys.items():
            expect(got.get(k) == v, "%s.log %s: %r, expected %r" % (log, k, got.get(k), v))
    for want in c["lines"]:
        expect(want in lines, "driver log lacks %r" % want)
    if c["cmd"]:
        expect(len(flasher.get("cmd", [])) == 1, "flash utility runs: %r" % flasher)
        if flasher.get("cmd"):
            cwd = flasher["cwd"][0]
            tname = os.path.basename(cwd.replace("\\", "/"))
            expect(re.fullmatch(r"_[0-9A-F]{16}\.tmp|_[0-9A-F]{3}~[0-9A-Z]{1,3}\.TMP", tname) is not None, "target folder name %r" % tname)
            expect(flasher["cmd"][0] == c["cmd"](cwd), "command line %r, expected %r" % (flasher["cmd"][0], c["cmd"](cwd)))
            expect(flasher.get("image") == ["found"], "the flash utility's image: %r" % flasher.get("image"))
            if c["temp"] and ansi_holds(c["temp"]):
                expect(cwd.lower().startswith(c["temp"].lower() + "\\"), "target below %r: %r" % (c["temp"], cwd))
            elif c["temp"]:
                # The code page lacks the folder's name: the tools get its short form.
                expect("~" in cwd and cwd.isascii(), "short form of the target folder: %r" % cwd)
            expect(meinfo.get("cmd") and meinfo["cmd"][0] == '{q}{c}\\MEInfoWin.exe{q} -VERBOSE MeVer.txt'.format(
                q='"' if " " in cwd else "", c=cwd), "ME tool command line: %r" % meinfo.get("cmd"))
            expect(meinfo.get("cwd") == [cwd], "ME tool folder: %r" % meinfo.get("cwd"))
    elif not c["flasher"] or c["patch"]:
        expect("cmd" not in flasher, "the flash utility ran: %r" % flasher)

    tfolder = os.path.join(temp, targets[0]) if len(targets) == 1 else None
    names = sorted(os.listdir(ctx.tools))
    if c["check"] == "times":
        expect(tfolder and sorted(os.listdir(tfolder)) == sorted(names + [IMAGE]), "extracted files")
        for n in names + [IMAGE]:
            p = os.path.join(tfolder or "", n)
            if os.path.exists(p):
                src = os.path.join(ctx.tools, n) if n != IMAGE else os.path.join(ctx.dir, IMAGE)
                expect(os.stat(p).st_mtime_ns == FILE_TIME_NS, "time of %s: %d" % (n, os.stat(p).st_mtime_ns))
                expect(open(p, "rb").read() == open(src, "rb").read(), "contents of %s" % n)
    if c["check"] == "tools_only":
        left = sorted(os.listdir(tfolder)) if tfolder else None
        if c["control"]:
            names = sorted(names + ["MeVer.txt"])   # the ME tool's report stays with the tools
        expect(left == names, "after the rollback the target holds the tools only: %r" % left)
    if c["check"] == "no_flash":
        expect("cmd" not in flasher and meinfo.get("cmd"), "ME tool %r, flash utility %r" % (meinfo, flasher))
    if c["check"] == "empty_target":
        expect(tfolder and os.listdir(tfolder) == [], "target after the walk: %r" % (tfolder and os.listdir(tfolder)))
    if c["check"] == "swap_refused":
        swap = [l for l in lines if l.startswith("swap ")]
        cwd = flasher["cwd"][0] if flasher.get("cwd") else "?"
        expect(len(swap) == 1 and swap[0].endswith(" refused") and
               re.search(r"\\_[0-9A-F]{16}\.tmp refused$", swap[0]), "the folder swapped: %r (flash utility in %r)" % (swap, cwd))
    if c["check"] == "hidden_at_launch":
        expect("look P hidden" in lines, "dialog while the flash utility runs: %r" % [l for l in lines if l.startswith("look")])
    if c["check"] == "second":
        second = open(os.path.join(ctx.c_fptest, "second.log"), encoding="latin-1").read() \
            if os.path.exists(os.path.join(ctx.c_fptest, "second.log")) else ""
        expect(second.replace("\r\n", "\n") == "[FLASHBIOS]\nFlashResult=0\n", "FlashBIOS.log after the second copy: %r" % second)
        expect("exit Q 2" in lines, "second copy's exit status: %r" % lines)
    if c["check"] == "planted":
        planted = records(os.path.join(ctx.c_fptest, "planted.log")).get("loaded", [])
        expect(any(p.lower().endswith("\\ccimport.exe") for p in planted),
               "the planted DLL was not taken even where comctl32 is imported: %r" % planted)
        expect(not any(p.lower().endswith("\\update.exe") for p in planted), "the program loaded the plant: %r" % planted)
    if c["check"] == "label":
        ink = [l for l in lines if l.startswith("ink P 1005 ")]
        # The whole label is about 90 pixels wide; painted over, only its
        # "E" and the status line's "." show.
        expect(len(ink) == 1 and int(ink[0].split()[3]) >= 50, "ink of \"Extract Files Here:\": %r" % ink)
        cc = [l for l in lines if l.startswith("module P comctl32.dll ")]
        expect(len(cc) == 1 and re.search(r"\\winsxs\\[^\\]*_microsoft\.windows\.common-controls_6595b64144ccf1df_6\.",
                                          cc[0], re.I), "Common Controls 6: %r" % cc)
    if c["left"]:
        keys = result_keys(ctx) or {}
        cwd = flasher["cwd"][0] if flasher.get("cwd") else "?"
        expect(keys.get("NotRemoved", "").rstrip("\\") == cwd, "folder named as left: %r, flash utility ran in %r" %
               (keys.get("NotRemoved"), cwd))
        expect(tfolder and os.listdir(tfolder) == [], "the folder left is empty: %r" % (tfolder and os.listdir(tfolder)))
    else:
        extra = {k: v for k, v in (result_keys(ctx) or {}).items() if k != "FlashResult"}
        expect(sorted(extra) == sorted(c["keys"]) and all(re.fullmatch(c["keys"][k], extra[k]) for k in extra),
               "result file: %r" % result_keys(ctx))
    if c["check"] == "rebooted":
        expect(flash_result(ctx) == "0", "FlashResult before the restart: %r" % flash_result(ctx))
        expect(os.path.exists(os.path.join(ctx.c_fptest, "restarted.txt")), "no restart happened")
    sent = [l for l in lines if l.startswith("sent")]
    if name in ("abort", "close_while_running"):
        expect(sent == ["sent P at " + HELD_STATUS], "sent while running: %r" % sent)
    if name == "fault_in_browser":
        expect("click sent" in lines, "browse button clicked: %r" % lines)
    if name == "cancel_during_me_query":
        expect(sent == ["sent P at Update completed."], "sent after the verification: %r" % sent)
    if name == "cancel_before_worker":
        expect(sent == ["sent P at start"], "sent before the first tick: %r" % sent)

    if fails:
        print("driver log:\n  " + "\n  ".join(lines))
        for f in fails:
            print("FAIL " + name + ": " + f)
        return 1
    shutil.rmtree(ctx.dir, ignore_errors=True)
    print("ok " + name)
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("case", choices=sorted(CASES) + ["list"])
    ap.add_argument("--arch", choices=BOTH, default="x64")
    ap.add_argument("--root")
    ap.add_argument("--work")
    ap.add_argument("--screenshot", help="PNG of the display while the case's shot_after file exists")
    a = ap.parse_args()
    if a.case == "list":
        print("\n".join(n for n in sorted(CASES) if a.arch in CASES[n]["arches"]))
        return 0
    if not (a.root and a.work) or a.arch not in CASES[a.case]["arches"]:
        ap.error("a case needs --root and --work, and an architecture it runs on: %s" % " ".join(CASES[a.case]["arches"]))
    return run(a.case, a.arch, os.path.abspath(a.root), os.path.abspath(a.work), a.screenshot)


if __name__ == "__main__":
    sys.exit(main())
