"""Message classes of python3-protobuf from a descriptor-set file, for the peer scripts."""
from google.protobuf import descriptor_pb2, descriptor_pool, message_factory


def message_class_finder(descriptor_set_path):
    """Returns a function from a full message name to a new empty message of that type."""
    fds = descriptor_pb2.FileDescriptorSet()
    with open(descriptor_set_path, "rb") as f:
        fds.ParseFromString(f.read())
    pool = descriptor_pool.DescriptorPool()
    for fd in fds.file:
        pool.Add(fd)
    factory = message_factory.MessageFactory(pool)
    return lambda name: factory.GetPrototype(pool.FindMessageTypeByName(name))()
