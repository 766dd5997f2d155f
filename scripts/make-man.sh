#!/usr/bin/env bash
# make-man.sh PKGTOOL OUT: writes the man page pkgtool(1) from pkgtool's own
# --help texts: NAME, SYNOPSIS and DESCRIPTION from the program's, a part
# under COMMANDS for each subcommand (its usage, arguments, options and
# notes), EXIT STATUS from each subcommand's "Exit:" line; ENVIRONMENT,
# FILES, EXAMPLES and SEE ALSO are written here.  Dated from
# SOURCE_DATE_EPOCH, else from the commit, so that a rebuild gives the same
# page.
set -euo pipefail
tool=${1:?usage: make-man.sh PKGTOOL OUT}
out=${2:?usage: make-man.sh PKGTOOL OUT}
here=$(cd "$(dirname "$0")" && pwd)
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$here" log -1 --format=%ct 2>/dev/null || echo 0)}
# What --help found on this machine is no part of the page.
env -u FLASHPACK_DATA python3 - "$tool" "$out" "$epoch" <<'PY'
import re
import subprocess
import sys
import time

tool, out, epoch = sys.argv[1], sys.argv[2], int(sys.argv[3])


def helptext(*args):
    return subprocess.run([tool, *args, "--help"], capture_output=True, text=True, check=True).stdout


def roff(text):
    """Text as roff: backslashes and minus signs escaped, no line read as a request."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\n".join(("\\&" + l if l[:1] in (".", "'") else l) for l in text.split("\n"))


def parse(text):
    """A CLI11 help text: (description, usage, [(section, [(name, what)])], notes)."""
    lines = text.rstrip("\n").split("\n")
    description, usage = lines[0], lines[1].split(" ", 1)[1]
    usage = re.sub(r"^\S*pkgtool", "pkgtool", usage)
    sections, notes, i = [], [], 2
    while i < len(lines):
        line = lines[i]
        if re.match(r"^[A-Z][a-z]+:$", line) and i + 1 < len(lines) and lines[i + 1].startswith("  "):
            entries = []
            i += 1
            while i < len(lines) and lines[i].startswith("  "):
                m = re.match(r"^  (\S.*?)(?:\s{2,}(.*))?$", lines[i])
                entries.append((m.group(1).strip(), (m.group(2) or "").strip()))
                i += 1
            sections.append((line[:-1], entries))
            continue
        if line.strip():
            notes.append(line)
        elif notes and notes[-1] != "":
            notes.append("")
        i += 1
    return description, usage, sections, notes


main = parse(helptext())
version = subprocess.run([tool, "--version"], capture_output=True, text=True, check=True).stdout.split()[-1]
subs = [(name, what) for sec, entries in main[2] if sec == "Subcommands" for name, what in entries]
if not subs:
    sys.exit("make-man.sh: %s lists no subcommands" % tool)
front_ends = [l for l in main[3] if l and not l.startswith("Found:") and not l.startswith("  ")]

page = []
w = page.append
w('.TH PKGTOOL 1 "%s" "pkgtool %s" "User Commands"' % (time.strftime("%Y-%m-%d", time.gmtime(epoch)), version))
w(".SH NAME")
w("pkgtool \\- build, inspect, verify, extract, compare and simulate flashpack BIOS update packages")
w(".SH SYNOPSIS")
for name, _ in subs:
    usage = parse(helptext(name))[1]
    w(".B pkgtool %s\n%s\n.br" % (roff(name), roff(usage.split(" ", 2)[2]) if usage.count(" ") >= 2 else ""))
w(".B pkgtool\n\\-\\-help | \\-\\-version")
w(".SH DESCRIPTION")
w(roff("pkgtool " + main[0].split(": ", 1)[-1] + ". A package is one file that is both a DOS program and a "
       "Windows program: it unpacks its tools and BIOS image and runs the flash utility on the machine it "
       "runs on."))
w(".PP")
w(roff("\n".join(front_ends)))
w(".SH COMMANDS")
exits = []
for name, what in subs:
    description, usage, sections, notes = parse(helptext(name))
    w(".SS %s" % roff(name))
    w(roff(description[:1].upper() + description[1:] + "."))
    w(".PP\n.B %s" % roff(usage))
    for sec, entries in sections:
        for opt, text in entries:
            if opt.startswith("-h,--help"):
                continue
            w(".TP\n.B %s\n%s" % (roff(opt), roff(text)))
    # "Exit: ..." ends the notes, over one line or more.
    at = next((k for k, line in enumerate(notes) if line.startswith("Exit:")), len(notes))
    body = notes[:at]
    if at < len(notes):
        exits.append((name, " ".join(notes[at:])[len("Exit:"):].strip()))
    if any(body):
        w(".PP")
        w(roff("\n".join(l for l in body if l) ))
w(".SH OPTIONS")
for opt, text in (e for sec, entries in main[2] if sec == "Options" for e in entries):
    w(".TP\n.B %s\n%s" % (roff(opt), roff(text)))
w(".SH EXIT STATUS")
for name, text in exits:
    w(".TP\n.B %s\n%s" % (roff(name), roff(text)))
w(".SH ENVIRONMENT")
w(".TP\n.B SOURCE_DATE_EPOCH\n" + roff(
    "build: payload entry times later than it (seconds since 1970) are clamped to it, so that a package "
    "rebuilt later from the same inputs has the same bytes."))
w(".TP\n.B FLASHPACK_DATA\n" + roff(
    "A folder searched first for the front ends (flashpack-win32.exe, flashpack-win.exe, FLASHDOS.EXE) "
    "when build is given no --template or --dos-stub."))
w(".SH FILES")
for path, text in (
        ("/usr/share/flashpack/flashpack-win32.exe", "the x86 Windows program, the default template"),
        ("/usr/share/flashpack/flashpack-win.exe", "the x64 Windows program (build --arch x64)"),
        ("/usr/share/flashpack/FLASHDOS.EXE", "the DOS program"),
        ("DIR/package.ini", "written by extract -d DIR: the package's settings, read back by build --config")):
    w(".TP\n.I %s\n%s" % (roff(path), roff(text)))
w(".SH EXAMPLES")
for text, cmd in (
        ("Build a package:",
         "pkgtool build \\\n  -o update.exe --win-tools win --dos-tools dos --image A04.BIN \\\n"
         "  --flasher FLASHWIN.EXE --dos-flasher AFUDOS.EXE \\\n"
         "  --bios-info '$QK$B2$A04$122109$D1$Orvel Tower 440$0000' \\\n"
         "  --me-version 6.0.0.1126 --option remove-folder,show-dialog,MEUF"),
        ("Check it after signing, the signer's chain included:", "pkgtool verify --ca root.pem update-signed.exe"),
        ("Compare it with the last release, and unpack it:",
         "pkgtool diff last/update.exe update.exe\npkgtool extract update.exe -d unpacked"),
        ("Ask what it will do on a machine:",
         "pkgtool simulate update.exe \\\n  --identity '$QK$B2$A03$122109$D1$Orvel Tower 440$0000' --me 6.0.0.1100")):
    w(".PP\n%s\n.PP\n.nf\n.RS\n%s\n.RE\n.fi" % (roff(text), roff(cmd)))
w(".SH SEE ALSO")
w(".BR osslsigncode (1),\n.BR openssl (1),\n.BR dosbox (1),\n.BR wine (1)")
w(".PP\n" + roff("/usr/share/doc/flashpack/README.md: the package format, what build refuses and verify checks, "
                 "and what a package does under Windows and DOS."))
with open(out, "w") as f:
    f.write("\n".join(page) + "\n")
PY
