"""Runs DOS programs of the build in DOSBox, headless, in a scratch folder.

Each run mounts a fresh folder as C:, runs batch lines through
scripts/dosbox-run.sh and gives the last program's exit code.  DOSBox writes
new files in upper case, so files are looked up without regard to case.
"""
import os
import shutil
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
BIN = os.environ.get("FLASHPACK_BIN", os.path.join(REPO, "build", "bin"))
RUNNER = os.path.join(REPO, "scripts", "dosbox-run.sh")
RESTART = "restart"


def program(name):
    path = os.path.join(BIN, name)
    if not os.path.exists(path):
        raise FileNotFoundError(f"{path} is not built (make dos)")
    return path


class Folder:
    """A scratch folder that DOSBox mounts as C:."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="dosbox-")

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

    def run(self, *lines, timeout=60):
        """Runs the lines; the last program's exit code, or RESTART when a
        program restarted the machine (DOSBox then quits at once)."""
        done = subprocess.run([RUNNER, "-t", str(timeout), self.path, *lines],
                              capture_output=True, text=True)
        if done.returncode == 3:
            return RESTART
        if done.returncode != 0:
            raise AssertionError(f"dosbox-run failed ({done.returncode}): {done.stderr}")
        rc = self.read("RC.TXT")
        os.remove(self.find("RC.TXT"))
        return int(rc.strip())


class DosboxCase(unittest.TestCase):
    def setUp(self):
        self.dos = Folder()
        self.addCleanup(self.dos.cleanup)
