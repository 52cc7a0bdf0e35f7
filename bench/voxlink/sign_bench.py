"""Benchmark pair voxlink.sign: NLUControl._generate_signature against the same
computation written in plain Python, in the same process on the same inputs.
Prints one line: name  ours  anchor  ratio (median ns per call; ratio =
anchor / ours).

The two sides alternate in many short rounds (ours first in one round, the
anchor first in the next), each timed in the thread's own CPU time, so that
time spent waiting for a core on a loaded machine counts for neither side and
a noisy neighbour slows both alike."""
import hashlib
import hmac
import os
import random
import statistics
import sys
import time
import timeit

os.environ.setdefault("VOXLINK_ACCESS_KEY_ID", "benchkey0001")
os.environ.setdefault("VOXLINK_ACCESS_KEY_SECRET", "benchsecret00000000000000000001a")
os.environ.setdefault("VOXLINK_API_URL", "https://127.0.0.1/nlu/api/translate")

import voxlink  # noqa: E402

ROUNDS = 60
CALLS = 2000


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

    # The call itself is the timed statement: no wrapper function per call.
    names = dict(zip(("method", "ts", "nonce", "body"), args))
    timers = {side: timeit.Timer("signer._generate_signature(method, ts, nonce, body)", timer=time.thread_time,
                                 globals=dict(names, signer=signer))
              for side, signer in (("ours", ours), ("anchor", anchor))}
    times = {"ours": [], "anchor": []}
    for r in range(ROUNDS + 1):  # the first round warms up
        for side in (("ours", "anchor") if r % 2 else ("anchor", "ours")):
            t = timers[side].timeit(CALLS) / CALLS * 1e9
            if r:
                times[side].append(t)
    ours_ns = statistics.median(times["ours"])
    anchor_ns = statistics.median(times["anchor"])
    print("%-28s  %12.1fns  %12.1fns  %8.3f" % ("voxlink.sign", ours_ns, anchor_ns, anchor_ns / ours_ns))
    if "--rounds" in sys.argv[1:]:
        ratios = sorted(a / o for o, a in zip(times["ours"], times["anchor"]))
        q = statistics.quantiles(ratios, n=4)
        print("  per-round ratio: quartiles %.3f %.3f %.3f, range %.3f-%.3f" % (q[0], q[1], q[2], ratios[0],
                                                                                 ratios[-1]), file=sys.stderr)


if __name__ == "__main__":
    main()
