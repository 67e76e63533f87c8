#!/usr/bin/env python3
"""Corvalen beside OWFS and beside the bus floor, whole command against whole
command, through the same emulated adapters on pseudo-terminals.

For each adapter (a DS2480B with its own supply, so that it stays set up
from one command to the next as owserver's stays, and a passive adapter) and
each operation, two corvalen-gateway-sim processes serve the same devices on
two ptys: corvalen-cli runs on one, owserver (left running, its start-up not
counted) on the other, and each timed command is a process of its own:
corvalen-cli, or owread/owdir/owwrite. After a warm-up of each, the two run
A B A B for RUNS rounds; the figures are medians of wall time, the ratio is
of the medians. CPU is the kernel's accounting of each process: corvalen-cli
from wait4, the OWFS client from wait4 plus owserver's utime + stime from
/proc over the same rounds (clock ticks: owserver's share is a mean over
the rounds, at 10 ms a tick).

Every client gets the line-time tcdrain of tests/support/slow_tcdrain.c
(LD_PRELOAD): each write is given its real line time at the terminal's rate
and framing, and tcdrain returns only once that has passed.

The floor is what the bus and the line need for the operation whatever the
program: its resets, time slots and programming times at the timings the
emulators give them, and the line bytes that cannot overlap the bus, as
listed in FLOORS below; it counts no process start and no adapter start-up.

    bench/versus_owfs.py [BUILD_DIR]      (several minutes)
"""
import os
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

RUNS = int(os.environ.get("RUNS", "5"))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
CLI = os.path.join(BUILD, "corvalen-cli")
SIM = os.path.join(BUILD, "corvalen-gateway-sim")
SHIM = os.path.join(BUILD, "tests", "libslow_tcdrain.so")
OWSERVER = "/usr/sbin/owserver" if os.access("/usr/sbin/owserver", os.X_OK) else "/usr/bin/owserver"
TICK_S = 1.0 / os.sysconf("SC_CLK_TCK")

# The emulators' bus timings, in microseconds.
SLOT_US = {"ds2480b": 70.0, "passive": 1e6 * 10 / 115200}   # a slot: the DS2480B's, or one UART byte
OD_SLOT_US = 10.0                                            # a DS2480B slot at overdrive
RESET_US = {"ds2480b": 1096.0, "passive": 1e6 * 10 / 9600}   # a reset: the DS2480B's, or a byte at 9600
OD_RESET_US = 146.0
LINE_BYTE_US = 1e6 * 10 / 115200                             # a byte on the line at 115200 8N1
SEARCH_PASS_SLOTS = 8 + 64 * 3


def chip_floor(adapter, memory, pages, programming_ms, write, overdrive):
    """Resets and slots of a whole read (select, read command and address,
    the data), or of a whole write (per scratchpad: select, write command,
    address, data; select, read scratchpad and its check; select, copy with
    its key, the programming time), and the line bytes that do not overlap
    the bus: on the DS2480B each data byte's slots run while the next byte
    comes, so a byte takes the longer of its slots and its line time."""
    slot = OD_SLOT_US if overdrive else SLOT_US[adapter]
    reset = OD_RESET_US if overdrive else RESET_US[adapter]

    def bytes_us(n):
        if adapter == "ds2480b":
            return n * max(8 * slot, LINE_BYTE_US)
        return n * 8 * slot

    select = 9
    # A chip's first select at overdrive: a standard reset and Overdrive
    # Match ROM at standard speed; its code then goes at overdrive.
    first = RESET_US[adapter] + 8 * SLOT_US[adapter] if overdrive else 0.0
    if not write:
        return first + reset + bytes_us(select + 3 + memory)
    page = memory // pages
    per_page = (reset + bytes_us(select + 3 + page + 2)       # write scratchpad, its CRC-16
                + reset + bytes_us(select + 1 + 3 + page + 2)  # read scratchpad, address, data, CRC-16
                + reset + bytes_us(select + 4) + programming_ms * 1000.0)  # copy with its key
    return first + pages * per_page + chip_floor(adapter, memory, pages, 0, False, overdrive)  # the verify


def search_floor(adapter, devices):
    # One pass a device and the last pass's end, each a reset and Search ROM.
    return devices * (RESET_US[adapter] + SEARCH_PASS_SLOTS * SLOT_US[adapter])


CHIPS = {  # name: family, memory bytes, pages (scratchpads) for a whole write, tPROG (ms)
    "ds2431": ("2D", 128, 16, 10),
    "ds2433": ("23", 512, 16, 5),
    "ds28ec20": ("43", 2560, 80, 10),
}


def rom_of(family, serial):
    code = [int(family, 16)] + [(serial >> (8 * i)) & 0xFF for i in range(6)]
    crc = 0
    for b in code:
        for _ in range(8):
            mix = (crc ^ b) & 1
            crc >>= 1
            if mix:
                crc ^= 0x8C
            b >>= 1
    return bytes(code + [crc])


def hexrom(rom):
    return rom.hex().upper()


def owfs_name(rom):
    return "%02X.%s" % (rom[0], rom[1:7].hex().upper())


class Sim:
    def __init__(self, adapter, chips, folder, name):
        self.link = os.path.join(folder, name)
        args = [SIM, "--adapter", adapter, "--link", self.link]
        if adapter == "ds2480b":
            args.append("--powered")
        for chip, rom in chips:
            args += ["--chip", chip, "--rom", hexrom(rom), "--data", "5A" * CHIPS.get(chip, ("", 32))[1]]
        self.proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(200):
            if os.path.exists(self.link):
                break
            time.sleep(0.01)

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def proc_cpu_s(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * TICK_S


def run(argv):
    """Wall time and CPU (user + system) of one process, and whether it succeeded."""
    env = dict(os.environ, LD_PRELOAD=SHIM)
    start = time.monotonic()
    p = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.monotonic() - start
    p.returncode = os.waitstatus_to_exitcode(status)
    return wall, usage.ru_utime + usage.ru_stime, p.returncode == 0


class Owserver:
    def __init__(self, adapter, pty):
        self.port = str(free_port())
        device = ["-d", pty] if adapter == "ds2480b" else ["--passive=" + pty]
        env = dict(os.environ, LD_PRELOAD=SHIM)
        self.proc = subprocess.Popen([OWSERVER] + device + ["-p", self.port, "--foreground", "--error_level=0"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait()


def measure(a_argv, b_argv, server_pid):
    """a_argv(i), b_argv(i): the commands of round i (-1: the warm-up)."""
    for argv in (a_argv(-1), b_argv(-1)):  # warm-up, and the proof that both work
        for _ in range(50):
            if run(argv)[2]:
                break
            time.sleep(0.1)
        else:
            raise RuntimeError("never succeeded: " + " ".join(argv))
    a_wall, a_cpu, b_wall, b_cpu = [], [], [], []
    server_cpu = 0.0
    for i in range(RUNS):
        w, c, ok = run(a_argv(i))
        if not ok:
            raise RuntimeError("failed: " + " ".join(map(str, a_argv(i))))
        a_wall.append(w)
        a_cpu.append(c)
        before = proc_cpu_s(server_pid)
        w, c, ok = run(b_argv(i))
        server_cpu += proc_cpu_s(server_pid) - before
        if not ok:
            raise RuntimeError("failed: " + " ".join(map(str, b_argv(i))))
        b_wall.append(w)
        b_cpu.append(c)
    return (statistics.median(a_wall), statistics.median(a_cpu), statistics.median(b_wall),
            statistics.median(b_cpu) + server_cpu / RUNS)


def operations(adapter):
    """(name, devices, Corvalen's arguments for round i, OWFS's command for
    round i, the floor in microseconds, what the figures include)."""
    ops = []
    for n in (1, 10, 50):
        chips = [("ds2431", rom_of("2D", 0x100 + i * 0x1357)) for i in range(n)]
        ops.append(("search of %d" % n, chips, lambda i: ["scan"], lambda i: ["/usr/bin/owdir", "/uncached/"],
                    search_floor(adapter, n), "the whole bus searched; OWFS: owdir of /uncached/"))
    for chip, (family, size, pages, tprog) in CHIPS.items():
        rom = rom_of(family, 0x4242)
        overdrive = adapter == "ds2480b"
        floor = search_floor(adapter, 1) + chip_floor(adapter, size, pages, tprog, False, overdrive)
        ops.append(("%s whole read" % chip.upper(), [(chip, rom)],
                    lambda i, rom=rom: ["--rom", hexrom(rom), "read", "-o", "/dev/null"],
                    lambda i, rom=rom: ["/usr/bin/owread", "/uncached/%s/memory" % owfs_name(rom)], floor,
                    "Corvalen: one search pass for the --rom code, then the memory read once"
                    "%s; OWFS: owread of /uncached/.../memory" % (" at overdrive" if overdrive else "")))
    rom = rom_of("2D", 0x4343)
    data = lambda i: ("A5" if i % 2 else "3C") * 128  # every round changes every byte
    ops.append(("DS2431 whole write", [("ds2431", rom)],
                lambda i: ["--rom", hexrom(rom), "--no-backup", "write", "--hex", data(i)],
                lambda i: ["/usr/bin/owwrite", "/uncached/%s/memory" % owfs_name(rom), bytes.fromhex(data(i))],
                search_floor(adapter, 1) + chip_floor(adapter, 128, 16, 10, True, adapter == "ds2480b"),
                "Corvalen: one search pass for the --rom code, the 16 rows each written, read back and "
                "copied, then the whole memory read back to verify (no backup); OWFS: owwrite, whose rows are "
                "written, read back and copied, with no verify"))
    return ops


def main():
    print("Corvalen beside OWFS and the bus floor: whole commands, medians of %d rounds A B A B after a warm-up." % RUNS)
    print("Times in ms; CPU in ms of user + system time (OWFS: the client and owserver's share).\n")
    print("| adapter | operation | Corvalen | OWFS | Corvalen / OWFS | floor | Corvalen / floor "
          "| CPU Corvalen | CPU OWFS | CPU ratio |")
    print("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    notes = {}
    with tempfile.TemporaryDirectory(prefix="corvalen-bench-") as folder:
        for adapter in ("ds2480b", "passive"):
            for name, chips, cli_args, owfs_argv, floor_us, note in operations(adapter):
                notes[name] = note
                ours = Sim(adapter, chips, folder, "ours")
                theirs = Sim(adapter, chips, folder, "theirs")
                server = Owserver(adapter, theirs.link)
                try:
                    time.sleep(0.5)
                    def argv_b(i):
                        argv = owfs_argv(i)
                        return [argv[0], "-s", server.port] + argv[1:]

                    def argv_a(i):
                        return [CLI, "--port", ours.link, "--adapter", adapter, "--boot-wait", "0"] + cli_args(i)

                    a, a_cpu, b, b_cpu = measure(argv_a, argv_b, server.proc.pid)
                    floor = floor_us / 1000.0
                    print("| %s | %s | %.1f | %.1f | %.2f | %.1f | %.2f | %.0f | %.0f | %.2f |" % (
                        "DS2480B" if adapter == "ds2480b" else "passive", name, a * 1e3, b * 1e3, a / b, floor,
                        a * 1e3 / floor, a_cpu * 1e3, b_cpu * 1e3, a_cpu / b_cpu if b_cpu > 0 else float("nan")))
                    sys.stdout.flush()
                except RuntimeError as e:
                    print("| %s | %s | %s |" % (adapter, name, e))
                finally:
                    server.stop()
                    ours.stop()
                    theirs.stop()
    print()
    for name, note in notes.items():
        print("- %s: %s" % (name, note))


if __name__ == "__main__":
    main()
