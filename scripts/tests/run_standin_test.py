#!/usr/bin/python3
"""scripts/run when its controller stand-in cannot start or ends early.

  run_standin_test.py BUILD_DIR

Runs scripts/run on the programs already built in BUILD_DIR (RUN_NO_BUILD=1),
with the stand-in on a loopback address of its own and armgate on a free port:
- another program holds 5600, 5601 or both there: scripts/run names the busy
  port in one line, starts no armgate and exits non-zero;
- the stand-in is killed while armgate runs: scripts/run stops armgate, says
  so and exits non-zero.
Each run is bounded in time.
"""
import os
import random
import signal
import socket
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RUN = os.path.join(ROOT, "scripts", "run")
DEADLINE = 60.0  # seconds; a start takes well under one on an idle machine

failures = []


def check(cond, what, output=""):
    if not cond:
        failures.append(what)
        print("FAIL: %s\n--- output ---\n%s--- end ---" % (what, output))


def free_loopback_host():
    # Other tests' stand-ins use 5600 and 5601 on addresses of their own.
    for _ in range(100):
        host = "127.%d.%d.%d" % (random.randint(80, 250), random.randint(0, 255), random.randint(2, 250))
        socks = []
        try:
            for port in (5600, 5601):
                s = socket.socket()
                socks.append(s)
                s.bind((host, port))
            return host
        except OSError:
            continue
        finally:
            for s in socks:
                s.close()
    raise RuntimeError("no free loopback address")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def refused(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) != 0


def start_run(build_dir, host, port, work):
    env = dict(os.environ, RUN_NO_BUILD="1", BUILD_DIR=build_dir, STANDIN_HOST=host, HOME=work, TMPDIR=work,
               LC_ALL="", LANG="C.UTF-8")
    return subprocess.Popen([RUN, "-port", str(port)], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, start_new_session=True)


def finish(proc, timeout=DEADLINE):
    try:
        out, _ = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        out, _ = proc.communicate()
        return None, out
    return proc.returncode, out


def busy_port_cases(build_dir, work):
    fake = os.path.join(build_dir, "tools", "fake_controller", "fake_controller")
    # (name, ports a plain listener holds, whether another stand-in holds both, ports the line names)
    cases = [
        ("5600 held", (5600,), False, "port 5600 is in use"),
        ("5601 held", (5601,), False, "port 5601 is in use"),
        ("another stand-in", (), True, "ports 5600 and 5601 are in use by fake_controller"),
    ]
    for name, ports, other_standin, expect in cases:
        host, port = free_loopback_host(), free_port()
        held = []
        other = None
        try:
            for p in ports:
                s = socket.socket()
                s.bind((host, p))
                s.listen()
                held.append(s)
            if other_standin:
                other = subprocess.Popen([fake, "--host", host], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                         text=True)
                other.stdout.readline()  # its "listening" line
            start = time.monotonic()
            status, out = finish(start_run(build_dir, host, port, work))
            took = time.monotonic() - start
        finally:
            for s in held:
                s.close()
            if other:
                other.terminate()
                other.wait(10)
        lines = [line for line in out.splitlines() if line.startswith("scripts/run:")]
        check(status is not None, "%s: scripts/run ended within %.0f s" % (name, DEADLINE), out)
        check(status not in (None, 0), "%s: exit status non-zero (got %s)" % (name, status), out)
        check(len(lines) == 1, "%s: one line from scripts/run (got %d)" % (name, len(lines)), out)
        line = lines[0] if lines else ""
        check(expect in line and host in line, "%s: the line names %r on %s" % (name, expect, host), out)
        check("armgate not started" in line and "STANDIN_HOST=" in line,
              "%s: the line says armgate was not started and how to move the stand-in" % name, out)
        # armgate prints its banner and listens once started; neither happened.
        check("armgate is running" not in out and refused(port), "%s: no armgate was started" % name, out)
        print("%s: exit %s after %.1f s: %s" % (name, status, took, line))


def standin_ends_case(build_dir, work):
    name = "stand-in killed while armgate runs"
    host, port = free_loopback_host(), free_port()
    proc = start_run(build_dir, host, port, work)
    out = ""
    try:
        deadline = time.monotonic() + DEADLINE
        for line in proc.stdout:
            out += line
            if "armgate is running" in line or time.monotonic() > deadline:
                break
        check("armgate is running" in out, "%s: armgate answered first" % name, out)
        # The stand-in is the child of scripts/run that holds its port.
        ss = subprocess.run(["ss", "-Hltnp", "sport = :5600"], capture_output=True, text=True).stdout
        pids = [ln.split("pid=")[1].split(",")[0] for ln in ss.splitlines() if host + ":5600" in ln and "pid=" in ln]
        check(len(pids) == 1, "%s: the stand-in is found by its port" % name, ss)
        if pids:
            os.kill(int(pids[0]), signal.SIGKILL)
        start = time.monotonic()
        status, rest = finish(proc)
        took = time.monotonic() - start
        out += rest
    finally:
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
    lines = [line for line in out.splitlines() if line.startswith("scripts/run:")]
    check(status not in (None, 0), "%s: exit status non-zero (got %s)" % (name, status), out)
    check(len(lines) == 1 and "armgate stopped" in lines[0] and "while armgate ran" in lines[0],
          "%s: one line says the stand-in ended and armgate was stopped" % name, out)
    check(out.rstrip().endswith(lines[-1] if lines else "?"), "%s: that line comes last" % name, out)
    check(refused(port), "%s: armgate no longer listens" % name, out)
    print("%s: exit %s after %.1f s: %s" % (name, status, took, lines[-1] if lines else ""))


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    build_dir = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="run-standin-") as work:
        busy_port_cases(build_dir, work)
        standin_ends_case(build_dir, work)
    print("%d failed" % len(failures) if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
