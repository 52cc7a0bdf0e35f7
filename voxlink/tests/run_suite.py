"""Runs voxlink's unittest files with one CPython interpreter.

usage: run_suite.py <debian|3.N> <pattern>
Exits 77 (ctest: skipped) when that interpreter is not on the machine. The
pyenv interpreters find Debian's pure-Python `requests` through PYTHONPATH."""
import glob
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DEBIAN_PACKAGES = "/usr/lib/python3/dist-packages"


def pyenv_root():
    if os.environ.get("PYENV_ROOT"):
        return os.environ["PYENV_ROOT"]
    pyenv = shutil.which("pyenv")
    if pyenv:
        out = subprocess.run([pyenv, "root"], stdout=subprocess.PIPE, universal_newlines=True)
        if out.returncode == 0 and out.stdout.strip():
            return out.stdout.strip()
    return os.path.expanduser("~/.pyenv")


def find_interpreter(which):
    if which == "debian":
        return "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else None
    found = []
    for d in glob.glob(os.path.join(pyenv_root(), "versions", which + ".*")):
        exe = os.path.join(d, "bin", "python3")
        tail = os.path.basename(d)[len(which) + 1:]
        if tail.isdigit() and os.access(exe, os.X_OK):
            found.append((int(tail), exe))
    return max(found)[1] if found else None


def main():
    which, pattern = sys.argv[1], sys.argv[2]
    exe = find_interpreter(which)
    if not exe:
        print("no CPython %s on this machine: skipped" % which)
        return 77
    env = dict(os.environ)
    path = [env["VOXLINK_MODULE_DIR"], env["VORNETIC_PATH"]]
    if which != "debian":
        path.append(DEBIAN_PACKAGES)
    env["PYTHONPATH"] = os.pathsep.join(path)
    # Compiled files of every interpreter go to the build tree, never beside
    # Debian's sources; without them each test process would recompile requests.
    env.pop("PYTHONDONTWRITEBYTECODE", None)
    env["PYTHONPYCACHEPREFIX"] = env["VOXLINK_PYCACHE"]
    env.pop("PYTHONHOME", None)
    print("interpreter:", exe, flush=True)
    return subprocess.call([exe, "-m", "unittest", "discover", "-s", HERE, "-p", pattern, "-v"], env=env)


if __name__ == "__main__":
    sys.exit(main())
