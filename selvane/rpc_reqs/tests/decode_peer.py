"""Decodes one captured request with python3-protobuf.

argv: descriptor-set file, full message name, hex of the encoded message.
Prints the message as JSON (proto field names, enumerations by name), or
"ERROR <text>".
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
    cls = message_factory.MessageFactory(pool).GetPrototype(pool.FindMessageTypeByName(sys.argv[2]))
    msg = cls()
    try:
        msg.ParseFromString(bytes.fromhex(sys.argv[3]))
        if not msg.IsInitialized():
            raise ValueError("missing required fields: " + ",".join(msg.FindInitializationErrors()))
    except Exception as e:  # reported to the test
        print("ERROR " + str(e).replace("\n", " "))
        return
    print(json.dumps(json_format.MessageToDict(msg, preserving_proto_field_name=True)))


if __name__ == "__main__":
    main()
