"""Reads JSON-like maps with python3-protobuf's json_format and prints the encoding.

argv: descriptor-set file, input file of lines "<full name>\t<json>".
Output: one line per input, the hex of the encoded message, or "ERROR <text>".
"""
import sys

from google.protobuf import json_format

from descriptor_pool_peer import message_class_finder


def main():
    new_message = message_class_finder(sys.argv[1])
    out = []
    with open(sys.argv[2], encoding="utf-8") as f:
        for line in f:
            name, text = line.rstrip("\n").split("\t", 1)
            try:
                msg = new_message(name)
                json_format.Parse(text, msg)
                out.append(msg.SerializeToString().hex())
            except Exception as e:  # reported to the test, which names the type
                out.append("ERROR " + str(e).replace("\n", " "))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
