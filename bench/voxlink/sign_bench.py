"""Benchmark pair voxlink.sign: NLUControl._generate_signature against the same
computation written in plain Python, in the same process on the same inputs.
Prints one line: name  ours  anchor  ratio (median ns per call; ratio =
anchor / ours). Repetitions of the two sides are interleaved so that a noisy
neighbour slows both alike."""
import hashlib
import hmac
import os
import random
import statistics
import timeit

os.environ.setdefault("VOXLINK_ACCESS_KEY_ID", "benchkey0001")
os.environ.setdefault("VOXLINK_ACCESS_KEY_SECRET", "benchsecret00000000000000000001a")
os.environ.setdefault("VOXLINK_API_URL", "https://127.0.0.1/nlu/api/translate")

import voxlink  # noqa: E402


class PlainSigner:
    """The signature as a Python method would compute it."""

    def __init__(self, secret):
        self.__access_key_secret = secret

    def _generate_signature(self, method, timestamp, nonce, body):
        string_to_sign = method.upper() + "\n" + timestamp + "\n" + nonce + "\n" + body
        return hmac.new(self.__access_key_secret.encode("utf-8"), string_to_sign.encode("utf-8"),
                        hashlib.sha256).hexdigest()


def main():
    rng = random.Random(20)
    ours = voxlink.NLUControl("192.168.1.10")
    anchor = PlainSigner(os.environ["VOXLINK_ACCESS_KEY_SECRET"])
    body = '{"naturalLanguage":"机器人移动到零点，并获取当前位置","robotIP":"192.168.1.10"}'
    nonce = "%032x" % rng.getrandbits(128)
    args = ("POST", "1700000000000", nonce, body)
    assert ours._generate_signature(*args) == anchor._generate_signature(*args)

    method, ts, body = args[0], args[1], args[3]
    sides = {"ours": lambda: ours._generate_signature(method, ts, nonce, body),
             "anchor": lambda: anchor._generate_signature(method, ts, nonce, body)}
    number = 20000
    times = {"ours": [], "anchor": []}
    order = ["ours", "anchor"] * 9
    rng.shuffle(order)
    for side in ["ours", "anchor"] + order:  # the first two warm up
        t = timeit.timeit(sides[side], number=number) / number * 1e9
        times[side].append(t)
    ours_ns = statistics.median(times["ours"][1:])
    anchor_ns = statistics.median(times["anchor"][1:])
    print("%-28s  %12.1fns  %12.1fns  %8.3f" % ("voxlink.sign", ours_ns, anchor_ns, anchor_ns / ours_ns))


if __name__ == "__main__":
    main()
