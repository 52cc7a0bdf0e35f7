"""Writes messages with python3-protobuf's json_format, as a peer of MessageToMap.

argv: descriptor-set file, input file of lines "<full name>\t<hex of the encoding>".
Output: one line per input, json_format.MessageToDict with proto field names as JSON.
"""
import json
import sys

from google.protobuf import descriptor_pb2, descriptor_pool, json_format, message_factory


def main():
    fds = descriptor_pb2.FileDescriptorSet()
    with open(sys.argv[1], "rb") as f:
        fds.ParseFromString(f.read())
    pool = descriptor_pool.DescriptorPool()
    for fd in fds.file:
        pool.Add(fd)
    factory = message_factory.MessageFactory(pool)
    out = []
    with open(sys.argv[2], encoding="utf-8") as f:
        for line in f:
            name, data = line.rstrip("\n").split("\t", 1)
            msg = factory.GetPrototype(pool.FindMessageTypeByName(name))()
            msg.ParseFromString(bytes.fromhex(data))
            out.append(json.dumps(json_format.MessageToDict(msg, preserving_proto_field_name=True)))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
