"""Reads JSON-like maps with python3-protobuf's json_format and prints the encoding.

argv: descriptor-set file, input file of lines "<full name>\t<json>".
Output: one line per input, the hex of the encoded message, or "ERROR <text>".
"""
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
            name, text = line.rstrip("\n").split("\t", 1)
            try:
                msg = factory.GetPrototype(pool.FindMessageTypeByName(name))()
                json_format.Parse(text, msg)
                out.append(msg.SerializeToString().hex())
            except Exception as e:  # reported to the test, which names the type
                out.append("ERROR " + str(e).replace("\n", " "))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
