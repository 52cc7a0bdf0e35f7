"""Stand-in for the robot SDK's status codes (tests of voxlink only)."""


class Status:
    """A status: a name and a message. Equal when both are equal."""

    __slots__ = ("name", "message")

    def __init__(self, name, message):
        self.name = name
        self.message = message

    def __eq__(self, other):
        if not isinstance(other, Status):
            return NotImplemented
        return (self.name, self.message) == (other.name, other.message)

    def __hash__(self):
        return hash((self.name, self.message))

    def __repr__(self):
        return "Status(%r, %r)" % (self.name, self.message)


class StatusCodeEnum:
    """The statuses voxlink returns: OK, or an error made from a name and a message."""

    OK = Status("OK", "")

    @classmethod
    def new_error(cls, name, message):
        return Status(name, message)
