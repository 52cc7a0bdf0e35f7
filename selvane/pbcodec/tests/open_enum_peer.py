"""Decodes encodings of OpenEnumMirror.EnumTree with python3-protobuf's
pure-Python runtime, whose proto3 enumerations keep every number, and encodes
them again.

Usage: open_enum_peer.py <generated _pb2 folder> <input> <output>
Input lines: hex of an encoding; output lines: hex of the re-encoded message.
"""
import os
import sys

os.environ["PROTOCOL_BUFFERS_PYTHON_IMPLEMENTATION"] = "python"

from google.protobuf.internal import api_implementation  # noqa: E402


def main():
    gen, src, dst = sys.argv[1:4]
    if api_implementation.Type() != "python":
        print("not the pure-Python runtime: " + api_implementation.Type(), file=sys.stderr)
        return 2
    sys.path.insert(0, gen)
    import open_enum_mirror_pb2  # noqa: E402

    out = []
    with open(src) as f:
        for line in f:
            msg = open_enum_mirror_pb2.EnumTree()
            msg.ParseFromString(bytes.fromhex(line.strip()))
            out.append(msg.SerializeToString().hex().upper())
    with open(dst, "w") as f:
        f.write("\n".join(out) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
