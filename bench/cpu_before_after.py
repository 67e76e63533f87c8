#!/usr/bin/env python3
"""Two builds of corvalen-cli side by side on the same commands, whole
command against whole command, alternating (before, after) for each round
after a warm-up of each: the median wall time and CPU (user + system, from
wait4) of each, and their ratios. The newer build's corvalen-gateway-sim
serves the chip each time, the DS2480B as a DS9097U powered from the port
(a start from power-up every command).

    bench/cpu_before_after.py OLD_BUILD NEW_BUILD      (about a minute)
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import versus_owfs as v  # noqa: E402

OLD = os.path.join(os.path.abspath(sys.argv[1]), "corvalen-cli")
NEW = os.path.join(os.path.abspath(sys.argv[2]), "corvalen-cli")
SIM = os.path.join(os.path.abspath(sys.argv[2]), "corvalen-gateway-sim")
FOLDER = tempfile.TemporaryDirectory(prefix="corvalen-bench-")


def run(argv):
    """Wall time and CPU (user + system) of one process, and its exit code."""
    start = time.monotonic()
    p = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    return time.monotonic() - start, usage.ru_utime + usage.ru_stime, os.waitstatus_to_exitcode(status)


def case(label, adapter, chip, family, args, runs=3):
    """One row: `args` after --rom with the chip's code, `runs` rounds."""
    rom = v.rom_of(family, 0x4242)
    link = os.path.join(FOLDER.name, "pty")
    sim = subprocess.Popen([SIM, "--adapter", adapter, "--link", link, "--chip", chip, "--rom", v.hexrom(rom)],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.4)
    builds = (("before", OLD), ("after", NEW))

    def argv(cli):
        return [cli, "--port", link, "--adapter", adapter, "--boot-wait", "0", "--rom", v.hexrom(rom)] + args

    for _, cli in builds:  # the warm-up
        run(argv(cli))
    wall = {name: [] for name, _ in builds}
    cpu = {name: [] for name, _ in builds}
    for _ in range(runs):
        for name, cli in builds:
            w, c, rc = run(argv(cli))
            if rc != 0:
                raise RuntimeError("failed: " + " ".join(argv(cli)))
            wall[name].append(w)
            cpu[name].append(c)
    sim.terminate()
    sim.wait()
    wb, wa = statistics.median(wall["before"]), statistics.median(wall["after"])
    cb, ca = statistics.median(cpu["before"]), statistics.median(cpu["after"])
    print("| %s | %.0f | %.0f | %.2f | %.0f | %.0f | %.2f |" % (label, wb * 1e3, wa * 1e3, wa / wb, cb * 1e3, ca * 1e3,
                                                              ca / cb))
    sys.stdout.flush()


def main():
    print("| operation | before (ms) | after (ms) | after / before | CPU before (ms) | CPU after (ms) "
          "| CPU after / before |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    case("gateway packets, DS2430 whole read", "gateway", "ds2430", "14", ["read", "-o", "/dev/null"])
    case("gateway packets, DS2431 whole read", "gateway", "ds2431", "2D", ["read", "-o", "/dev/null"])
    case("DS2480B, DS28EC20 whole read", "ds2480b", "ds28ec20", "43", ["read", "-o", "/dev/null"])
    case("DS2480B, DS2431 whole read", "ds2480b", "ds2431", "2D", ["read", "-o", "/dev/null"])
    case("passive, DS28EC20 whole read", "passive", "ds28ec20", "43", ["read", "-o", "/dev/null"])


if __name__ == "__main__":
    main()
