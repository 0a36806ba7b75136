#!/usr/bin/env python3
"""Watches a running application through writes made by another program.

  app_start_watch.py PID PERF_LOG WRITES [--show SHOW_COMMAND] [--insert INSERT_COMMAND] COMMAND...

Waits for the tour's end in the performance log, runs SHOW_COMMAND when given (a later start of the
program that hands the running one the screen to show, as a user would leave it), waits for the
process's CPU to go quiet, then runs COMMAND (the outside write) WRITES times, one after the other,
and after them INSERT_COMMAND once when given (another program's larger write). For each write it
notes when the application's watcher saw it (the log's "database changed on disk" line) and when
the process's work for it ended: the last moment its CPU time (user + system, from /proc/PID/stat)
was still rising before it stayed flat for QUIET_SECONDS. Prints one line per write and, at the
end, "reload_ms <slowest of the COMMAND writes>", "insert_ms <the insert's>" when there was one,
and "peak_mb <VmHWM>": the peak resident memory of the whole run so far.
"""

import os
import subprocess
import sys
import time

SAMPLE_SECONDS = 0.05
# Busy: at least this many ticks (1/CLK_TCK s) of CPU over the last BUSY_WINDOW seconds. The
# watcher's poll and idle timers cost a tick now and then; a reload costs tens to thousands.
BUSY_TICKS = 3
BUSY_WINDOW = 0.5
QUIET_SECONDS = 2.0
TOUR_TIMEOUT = 600.0


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # Fields 14 and 15 of the file (utime, stime), counted after the command's closing bracket.
    return int(fields[11]) + int(fields[12])


def peak_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0.0


def log_lines(path):
    try:
        with open(path) as f:
            return f.read().splitlines()
    except OSError:
        return []


def noticed(path):
    return sum(1 for line in log_lines(path) if line.startswith("database changed on disk"))


def wait_quiet(pid, on_sample=None):
    """Samples until the CPU stays flat; returns the time of the last busy sample."""
    samples = [(time.monotonic(), cpu_ticks(pid))]
    last_busy = samples[0][0]
    while True:
        time.sleep(SAMPLE_SECONDS)
        now = time.monotonic()
        samples.append((now, cpu_ticks(pid)))
        while samples[0][0] < now - BUSY_WINDOW:
            samples.pop(0)
        if samples[-1][1] - samples[0][1] >= BUSY_TICKS:
            last_busy = now
        if on_sample:
            on_sample(now)
        if now - last_busy >= QUIET_SECONDS:
            return last_busy


def timed_write(pid, log, command, label, shell=False):
    """Runs the write; the process's work for it in ms from the watcher's notice, None if unseen."""
    before = noticed(log)
    written = time.monotonic()
    subprocess.run(command, check=True, shell=shell)
    seen = [None]

    def look(now):
        if seen[0] is None and noticed(log) > before:
            seen[0] = now

    # The watcher polls every few seconds: the work is timed from its notice.
    while seen[0] is None:
        time.sleep(0.02)
        look(time.monotonic())
        if time.monotonic() - written > 30:
            print(f"{label}: never noticed", file=sys.stderr)
            return None
    ended = wait_quiet(pid, look)
    work_ms = max(0.0, ended - seen[0]) * 1000
    print(f"{label}: noticed {(seen[0] - written) * 1000:.0f} ms after it, work ended "
          f"{work_ms:.0f} ms after the notice ({(ended - written) * 1000:.0f} ms after the write)")
    return work_ms


def main():
    pid = int(sys.argv[1])
    log = sys.argv[2]
    writes = int(sys.argv[3])
    command = sys.argv[4:]
    show = None
    insert = None
    while command[:1] in (["--show"], ["--insert"]):
        if command[0] == "--show":
            show = command[1]
        else:
            insert = command[1]
        command = command[2:]
    started = time.monotonic()
    while not any(line.startswith("tour finished") for line in log_lines(log)):
        if time.monotonic() - started > TOUR_TIMEOUT:
            print("the tour did not finish", file=sys.stderr)
            return 1
        time.sleep(0.2)
    if show:
        subprocess.run(show, shell=True, check=True)
    wait_quiet(pid)
    slowest = 0.0
    for n in range(1, writes + 1):
        work_ms = timed_write(pid, log, command, f"write {n}")
        if work_ms is None:
            return 1
        slowest = max(slowest, work_ms)
    print(f"reload_ms {slowest:.0f}")
    if insert:
        work_ms = timed_write(pid, log, insert, "insert", shell=True)
        if work_ms is None:
            return 1
        print(f"insert_ms {work_ms:.0f}")
    print(f"peak_mb {peak_mb(pid):.0f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
