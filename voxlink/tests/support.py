"""Shared helpers of voxlink's tests: paths from the test runner, settings,
and running a snippet in a fresh interpreter (the module loads once per
process, so every loading scenario gets its own process)."""
import ctypes
import json
import logging
import os
import re
import subprocess
import sys
import textwrap

MODULE_DIR = os.environ["VOXLINK_MODULE_DIR"]
NEWER_ABI_DIR = os.environ.get("VOXLINK_NEWER_ABI_DIR", "")
MODULE_FILE = os.path.join(MODULE_DIR, "voxlink.abi3.so")
FILE_NAME = "VT/A/voxlink"
# The C source that the build writes with the module's texts and names, and
# the program that writes it.
STRINGS_SOURCE = os.environ.get("VOXLINK_STRINGS_SOURCE", "")
STRINGS_GENERATOR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "gen_strings.py")

# Settings of a test installation; the secret is searched for in every
# message, log record and repr.
KEY_ID = "k3yid0000042"
KEY_SECRET = "s3cr3t0000000000000000000000beef"
API_URL = "https://127.0.0.1:9/nlu/api/translate"


def set_settings(url=API_URL):
    os.environ["VOXLINK_ACCESS_KEY_ID"] = KEY_ID
    os.environ["VOXLINK_ACCESS_KEY_SECRET"] = KEY_SECRET
    os.environ["VOXLINK_API_URL"] = url


def entries(exc):
    """The traceback entries of an exception as (file, line, function)."""
    import traceback
    return [(f.filename, f.lineno, f.name) for f in traceback.extract_tb(exc.__traceback__)]


def own_entries(exc):
    """Only the entries that voxlink added."""
    return [e for e in entries(exc) if e[0] == FILE_NAME]


def run_snippet(code, pythonpath_front=(), env=None, args=()):
    """Runs code in a new interpreter of the same kind; the snippet prints one
    JSON value as its last line, which is returned."""
    e = dict(os.environ)
    if env:
        e.update(env)
    if pythonpath_front:
        e["PYTHONPATH"] = os.pathsep.join(list(pythonpath_front) + [e.get("PYTHONPATH", "")])
    proc = subprocess.run([sys.executable, *args, "-c", textwrap.dedent(code)], env=e,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    out = proc.stdout.decode("utf-8").strip().splitlines()
    if proc.returncode != 0 or not out:
        raise AssertionError("snippet failed (%d):\n%s\n%s" % (
            proc.returncode, proc.stdout.decode("utf-8", "replace"), proc.stderr.decode("utf-8", "replace")))
    return json.loads(out[-1])


def generated_strings(path=STRINGS_SOURCE):
    """The zlib stream and the length words of a source that gen_strings.py wrote."""
    with open(path) as f:
        source = f.read()
    stream = source.split("vx_string_stream[", 1)[1].split("};", 1)[0]
    lengths = source.split("vx_string_lengths[", 1)[1].split("};", 1)[0]
    return (bytes(int(x, 16) for x in re.findall(r"0x([0-9a-f]{2})", stream)),
            [int(x) for x in re.findall(r"(\d+)u", lengths)])


def call_raw(f, args, kwargs):
    """Calls f the way C code may: with this very keyword dict (Python's own
    f(**d) passes a copy), whose keys need not be text."""
    api = ctypes.pythonapi
    api.PyObject_Call.restype = ctypes.py_object
    api.PyObject_Call.argtypes = [ctypes.py_object, ctypes.py_object, ctypes.py_object]
    return api.PyObject_Call(f, args, kwargs)


def raised(test, exc_type, call):
    """The exception that call raises, with its traceback (assertRaises drops it)."""
    try:
        call()
    except exc_type as e:
        return e
    test.fail("%s not raised" % exc_type.__name__)


class LogCapture(logging.Handler):
    """Keeps each record of the module logger with the entries of the exception
    being handled while it is logged (the failure clause's caught exception)."""

    def __init__(self):
        super().__init__(logging.DEBUG)
        self.records = []

    def emit(self, record):
        caught = sys.exc_info()[1]
        self.records.append({"level": record.levelname, "message": record.getMessage(), "args": record.args,
                             "exc_info": record.exc_info, "caught": type(caught).__name__ if caught else None,
                             "entries": own_entries(caught) if caught else []})

    def summary(self):
        return [(r["level"], r["message"], r["entries"]) for r in self.records]
