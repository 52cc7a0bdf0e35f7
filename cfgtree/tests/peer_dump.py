"""Reads each YAML file named on the command line with yaml.safe_load and
prints one line per file: the typed form the C++ test prints for its trees."""
import struct
import sys

import yaml


def ser(v):
    if isinstance(v, dict):
        return "{" + "".join(k + "=" + ser(v[k]) + "," for k in sorted(v)) + "}"
    if isinstance(v, list):
        return "[" + "".join(ser(e) + "," for e in v) + "]"
    if isinstance(v, bool):
        return "b:" + ("1" if v else "0")
    if isinstance(v, int):
        return "i:" + str(v)
    if isinstance(v, float):
        return "d:" + struct.pack(">d", v).hex()
    if isinstance(v, str):
        return "s:" + v.encode("utf-8").hex()
    if v is None:
        return "null"
    return "?" + type(v).__name__


for path in sys.argv[1:]:
    with open(path, "rb") as f:
        try:
            print(ser(yaml.safe_load(f)))
        except yaml.YAMLError as e:
            print("error:" + str(e).replace("\n", " "))
