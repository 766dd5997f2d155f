"""Runs DOS programs of the build in DOSBox, headless, in a scratch folder.

Each run mounts a fresh folder as C:, runs batch lines through
scripts/dosbox-run.sh and gives the last program's exit code.  DOSBox writes
new files in upper case, so files are looked up without regard to case.
The second DOS, DOSBox-X (scripts/dosboxx-run.sh, the same interface), runs
the same lines when a folder or a case names it as its backend.

Disk is a real FAT hard disk image (mkfs.fat, filled and read with mtools)
that a run can mount as D:, for what a host folder cannot show: a disk
that is full, hidden and system files.  Packages of the DOS stand-ins are
built by pkgtool.
"""
import hashlib
import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
BIN = os.environ.get("FLASHPACK_BIN", os.path.join(REPO, "build", "bin"))
RUNNERS = {"dosbox": os.path.join(REPO, "scripts", "dosbox-run.sh"),
           "dosbox-x": os.path.join(REPO, "scripts", "dosboxx-run.sh")}
RESTART = "restart"
# Debian keeps mkfs.fat in /usr/sbin, which is not on a user's PATH.
MKFS_FAT = shutil.which("mkfs.fat") or shutil.which("mkfs.fat", path="/usr/sbin:/sbin") or "mkfs.fat"


def program(name):
    path = os.path.join(BIN, name)
    if not os.path.exists(path):
        raise FileNotFoundError(f"{path} is not built (make dos)")
    return path


class Folder:
    """A scratch folder that DOSBox (or DOSBox-X) mounts as C:."""

    def __init__(self, backend="dosbox"):
        self.backend = backend
        self.path = tempfile.mkdtemp(prefix=backend + "-")

    def cleanup(self):
        shutil.rmtree(self.path, ignore_errors=True)

    def add(self, name, data=None, source=None):
        dest = os.path.join(self.path, name)
        if source is not None:
            shutil.copyfile(source, dest)
        else:
            with open(dest, "wb") as f:
                f.write(data if isinstance(data, bytes) else data.encode())
        return dest

    def find(self, name):
        """The host path of `name` in any letter case, or None."""
        for entry in os.listdir(self.path):
            if entry.lower() == name.lower():
                return os.path.join(self.path, entry)
        return None

    def read(self, name, text=True):
        path = self.find(name)
        if path is None:
            return None
        with open(path, "rb") as f:
            data = f.read()
        return data.decode("latin-1").replace("\r\n", "\n") if text else data

    def names(self):
        return sorted(e.upper() for e in os.listdir(self.path))

    def run(self, *lines, timeout=60, disk=None, press=None, console=None):
        """Runs the lines (on D:, the disk, when one is given); the last
        program's exit code, or RESTART when a program restarted the machine
        (DOSBox then quits at once).  DOSBox-X only: press=(KEY, FILE)
        presses Ctrl with KEY ("C" or "Break") once FILE is on C:; console,
        a host path, gets the text its console showed.  Its bound is three
        times DOSBox's (its start takes longer)."""
        args = ["-i", disk.path] if disk else []
        if self.backend == "dosbox-x":
            timeout = timeout * 3
            if press:
                args += ["-k" if press[0] == "C" else "-b", press[1]]
            if console:
                args += ["-o", console]
        else:
            assert press is None and console is None, "only DOSBox-X presses keys and shows its console"
        done = subprocess.run([RUNNERS[self.backend], "-t", str(timeout), *args, self.path, *lines],
                              capture_output=True, text=True)
        if done.returncode == 3:
            return RESTART
        if done.returncode != 0:
            raise AssertionError(f"{self.backend} run failed ({done.returncode}): {done.stderr}")
        rc = self.read("RC.TXT")
        os.remove(self.find("RC.TXT"))
        return int(rc.strip())


class DosboxCase(unittest.TestCase):
    BACKEND = "dosbox"

    def setUp(self):
        self.dos = Folder(self.BACKEND)
        self.addCleanup(self.dos.cleanup)


# --- packages ----------------------------------------------------------------

NEW_ID = "$QK$B2$A04$122109$D1$Orvel Tower 440$0000"
# Spelled in two parts: a program that held a whole marker would find itself.


def program_bytes(name):
    with open(program(name), "rb") as f:
        return f.read()


def machine_identity(version="A03", system="Orvel Tower 440"):
    """The ROM form: text up to the last '$', the raw word, two zero bytes."""
    return f"$QK$B2${version}$122109$D1${system}$".encode() + b"\x34\x12\x00\x00"


def sample_image(n=300000):
    return bytes((i * 37 + (i >> 9)) & 0xFF for i in range(n))


def build_package(out, stub, workdir, option="0x7", dos_tools=None, dos_flasher="AFUDOS.exe",
                  image=None):
    """A package of the stand-ins: FLASHSTB as AFUDOS.exe and METOOL as
    MEInfo.exe unless dos_tools ({name: bytes}) says otherwise, and A04.BIN."""
    tools = os.path.join(workdir, "dos-" + os.path.basename(out))
    win_tools = os.path.join(workdir, "win")
    os.makedirs(tools, exist_ok=True)
    os.makedirs(win_tools, exist_ok=True)
    if dos_tools is None:
        dos_tools = {"AFUDOS.exe": program_bytes("FLASHSTB.EXE"), "MEInfo.exe": program_bytes("METOOL.EXE")}
    for name, data in dos_tools.items():
        with open(os.path.join(tools, name), "wb") as f:
            f.write(data)
    with open(os.path.join(win_tools, "VUD.exe"), "wb") as f:
        f.write(b"a Windows tool")
    image_path = os.path.join(workdir, "A04.BIN")
    with open(image_path, "wb") as f:
        f.write(sample_image() if image is None else image)
    subprocess.run([os.path.join(BIN, "pkgtool"), "build", "-o", out, "--dos-stub", stub,
                    "--template", program("flashpack-win.exe"),
                    "--win-tools", win_tools, "--dos-tools", tools, "--image", image_path,
                    "--flasher", "VUD.exe", "--dos-flasher", dos_flasher,
                    "--bios-info", NEW_ID, "--me-version", "6.0.0.1200", "--option", option],
                   check=True, capture_output=True)
    with open(out, "rb") as f:
        return f.read()


# --- FAT disks -----------------------------------------------------------------

CYLINDER = 512 * 63 * 16


class Disk:
    """A hard disk image of one FAT16 partition of 32 MB in 4 KB clusters
    (DOSBox walks a file's cluster chain from its start for every sector it
    writes: short chains keep it fast)."""

    CLUSTER = 4096

    def __init__(self, folder, cylinders=64):
        self.path = os.path.join(folder, "disk.img")
        size = cylinders * CYLINDER
        with open(self.path, "wb") as f:
            f.truncate(size)
        sectors = size // 512 - 63
        subprocess.run([MKFS_FAT, "-F", "16", "-s", str(self.CLUSTER // 512), "-h", "63", "--offset", "63",
                        self.path, str(sectors // 2)], check=True, capture_output=True)
        with open(self.path, "r+b") as f:
            f.seek(446)
            f.write(struct.pack("<B3sB3sII", 0x80, b"\0\0\0", 0x06, b"\0\0\0", 63, sectors))
            f.seek(510)
            f.write(b"\x55\xaa")
        self.drive = self.path + "@@" + str(63 * 512)

    def mtools(self, *args):
        return subprocess.run([args[0], "-i", self.drive, *args[1:]], check=True,
                              capture_output=True).stdout.decode("latin-1")

    def put(self, name, data, attrs=""):
        """A file of the user's; attrs: "h" hidden, "s" system, "r" read-only."""
        src = os.path.join(os.path.dirname(self.path), "put.tmp")
        with open(src, "wb") as f:
            f.write(data)
        self.mtools("mcopy", "-o", src, "::" + name)
        os.remove(src)
        for a in attrs:
            self.mtools("mattrib", "+" + a, "::" + name)

    def free(self):
        return int(re.search(r"([\d ]+) bytes free", self.mtools("mdir", "::")).group(1).replace(" ", ""))

    def fill_to(self, free):
        """A user's file that leaves `free` bytes (whole clusters)."""
        assert free % self.CLUSTER == 0, free
        self.put("FILL.DAT", b"\xA5" * (self.free() - free))
        assert self.free() == free, (self.free(), free)

    def files(self):
        """{NAME: (SHA-1 of the bytes, attributes)} of the root folder, hidden
        files too; the attributes as letters of H, R and S (the archive bit
        left out)."""
        listing = {}
        for line in self.mtools("mattrib", "::*").splitlines():
            m = re.match(r"(.*?)::/(\S+)$", line)
            if m:
                name = m.group(2).upper()
                listing[name] = (hashlib.sha1(self.read(name)).hexdigest(),
                                 "".join(sorted(set(m.group(1).upper()) & set("HRS"))))
        return listing

    def read(self, name):
        dst = os.path.join(os.path.dirname(self.path), "get.tmp")
        self.mtools("mcopy", "-n", "::" + name, dst)
        with open(dst, "rb") as f:
            data = f.read()
        os.remove(dst)
        return data
