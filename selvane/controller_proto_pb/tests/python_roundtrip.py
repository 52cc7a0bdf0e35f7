"""Decodes messages encoded by our C++ code with python3-protobuf's pure-Python
runtime and encodes them again.

Usage: python_roundtrip.py <generated _pb2 folder> <input> <output>
Input lines: "<full name> <hex>"; output lines: "<full name> <hex>" of the
re-encoded message, or "<full name> ERROR <text>".
"""
import importlib
import os
import sys

os.environ["PROTOCOL_BUFFERS_PYTHON_IMPLEMENTATION"] = "python"

from google.protobuf.internal import api_implementation  # noqa: E402
from google.protobuf import symbol_database  # noqa: E402


def main():
    gen, src, dst = sys.argv[1:4]
    if api_implementation.Type() != "python":
        print("not the pure-Python runtime: " + api_implementation.Type(), file=sys.stderr)
        return 2
    sys.path.insert(0, gen)
    for root, _, files in os.walk(gen):
        for name in sorted(files):
            if name.endswith("_pb2.py"):
                rel = os.path.relpath(os.path.join(root, name), gen)[:-3]
                importlib.import_module(rel.replace(os.sep, "."))
    db = symbol_database.Default()
    out = []
    with open(src) as f:
        for line in f:
            name, _, hexed = line.rstrip("\n").partition(" ")
            try:
                msg = db.GetSymbol(name)()
                msg.ParseFromString(bytes.fromhex(hexed))
                if not msg.IsInitialized():
                    raise ValueError("decoded message is incomplete")
                out.append(name + " " + msg.SerializeToString().hex().upper())
            except Exception as e:  # one bad type must not hide the others
                out.append(name + " ERROR " + repr(e))
    with open(dst, "w") as f:
        f.write("\n".join(out) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
