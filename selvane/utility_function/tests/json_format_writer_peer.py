"""Writes messages with python3-protobuf's json_format, as a peer of MessageToMap.

argv: descriptor-set file, input file of lines "<full name>\t<hex of the encoding>".
Output: one line per input, json_format.MessageToDict with proto field names as JSON.
"""
import json
import sys

from google.protobuf import json_format

from descriptor_pool_peer import message_class_finder


def main():
    new_message = message_class_finder(sys.argv[1])
    out = []
    with open(sys.argv[2], encoding="utf-8") as f:
        for line in f:
            name, data = line.rstrip("\n").split("\t", 1)
            msg = new_message(name)
            msg.ParseFromString(bytes.fromhex(data))
            out.append(json.dumps(json_format.MessageToDict(msg, preserving_proto_field_name=True)))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
