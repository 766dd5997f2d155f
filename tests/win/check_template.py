#!/usr/bin/env python3
"""check_template.py EXE x86|x64 -- the built Windows program is fit to be a
package template:

- a PE of the architecture asked for;
- importing KnownDLLs only: the loader takes any other DLL it imports from
  the program's folder (a download folder) before the program runs, and a
  static build imports no runtime DLL (Wine would hide a missing zlib1.dll
  or libwinpthread-1.dll);
- linked with room between its headers and its first section for the DOS
  program;
- carrying its manifest (RT_MANIFEST 1): well-formed XML asking for
  administrator rights, Common Controls 6, per-monitor DPI awareness, the
  systems from Windows 7 to 11 and long paths;
- free of the test build's settings (FLASHPACK_TEST_...).
"""
import os
import subprocess
import sys
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peread  # noqa: E402

# KnownDLLs on every Windows from 7 to 11 (HKLM\SYSTEM\CurrentControlSet\
# Control\Session Manager\KnownDLLs): always loaded from the system folder.
# comctl32 is not one of them.
KNOWN_DLLS = {"advapi32.dll", "comdlg32.dll", "gdi32.dll", "imm32.dll", "kernel32.dll", "msvcrt.dll",
              "ole32.dll", "oleaut32.dll", "psapi.dll", "rpcrt4.dll", "setupapi.dll", "shell32.dll",
              "shlwapi.dll", "user32.dll", "ws2_32.dll"}
MACHINE = {"x86": 0x14C, "x64": 0x8664}
ROOM = 0xF000   # a tiny-model DOS program (at most 64 KB) goes before the PE headers
RT_MANIFEST = 24

ASM1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPAT = "{urn:schemas-microsoft-com:compatibility.v1}"
WS2005 = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"
WS2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"
SUPPORTED_OS = {"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "Windows 7",
                "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "Windows 8",
                "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "Windows 8.1",
                "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "Windows 10 and 11"}


def imports(exe):
    """The DLL names of the import directory, as objdump reads them."""
    dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", exe], check=True,
                          capture_output=True, text=True).stdout
    return [l.split(":", 1)[1].strip() for l in dump.splitlines() if "DLL Name:" in l]


def manifest_faults(pe):
    found = peread.resources(pe, RT_MANIFEST)
    if 1 not in found:
        return ["no manifest (RT_MANIFEST 1)"]
    _entry, at, size = found[1]
    try:
        root = ET.fromstring(pe[at:at + size])
    except ET.ParseError as e:
        return ["the manifest is not well-formed XML: %s" % e]
    fails = []

    def expect(ok, what):
        if not ok:
            fails.append("manifest: " + what)

    expect(root.tag == ASM1 + "assembly", "root %r" % root.tag)
    levels = [e.get("level") for e in root.iter(ASM3 + "requestedExecutionLevel")]
    expect(levels == ["requireAdministrator"], "execution level %r" % levels)
    cc = [e.attrib for e in root.iter(ASM1 + "assemblyIdentity")
          if e.get("name") == "Microsoft.Windows.Common-Controls"]
    expect(len(cc) == 1 and cc[0].get("version") == "6.0.0.0" and cc[0].get("publicKeyToken") == "6595b64144ccf1df",
           "Common Controls 6: %r" % cc)
    oses = {e.get("Id") for e in root.iter(COMPAT + "supportedOS")}
    expect(oses == set(SUPPORTED_OS), "supportedOS %r" % sorted(SUPPORTED_OS.get(o, o) for o in oses))
    aware = [e.text for e in root.iter(WS2016 + "dpiAwareness")]
    expect(len(aware) == 1 and aware[0].split(",")[0].strip() == "PerMonitorV2", "dpiAwareness %r" % aware)
    old_aware = [e.text for e in root.iter(WS2005 + "dpiAware")]
    expect(old_aware == ["true/pm"], "dpiAware %r" % old_aware)
    long_paths = [e.text for e in root.iter(WS2016 + "longPathAware")]
    expect(long_paths == ["true"], "longPathAware %r" % long_paths)
    return fails


def main(exe, arch):
    pe = open(exe, "rb").read()
    fails = []
    if peread.machine(pe) != MACHINE[arch]:
        fails.append("machine 0x%04X, not %s" % (peread.machine(pe), arch))
    dlls = [d.lower() for d in imports(exe)]
    foreign = [d for d in dlls if d not in KNOWN_DLLS]
    if foreign or not dlls:
        fails.append("imports beyond the KnownDLLs: %r" % foreign)
    headers = peread.size_of_headers(pe)
    first = min(s.va for s in peread.sections(pe))
    if first - headers < ROOM:
        fails.append("headers 0x%X, first section at 0x%X: less than 0x%X of room" % (headers, first, ROOM))
    fails += manifest_faults(pe)
    if b"FLASHPACK_TEST" in pe:
        fails.append("carries a setting of the test build")
    for f in fails:
        print("FAIL " + f)
    if not fails:
        print("ok %s: imports %s" % (exe, " ".join(sorted(dlls))))
    return 1 if fails else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
