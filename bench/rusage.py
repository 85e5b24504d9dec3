#!/usr/bin/env python3
"""rusage.py [--self] OUT CMD...: runs CMD and writes to OUT its wall time, its CPU time (user +
system, CMD and every process it waited for) in microseconds and its peak RSS in KiB, one line.
Without --self a fourth field: the user-mode part of that CPU time. With --self a fourth and
fifth field instead: the CPU time of CMD alone, all its threads, without the processes it
waited for, and the user-mode part of it (read from the exited process before it is reaped;
clock-tick resolution)."""
import os
import sys
import time

own = sys.argv[1] == "--self"
args = sys.argv[2:] if own else sys.argv[1:]
out, cmd = args[0], args[1:]
devnull = os.open(os.devnull, os.O_WRONLY)
t0 = time.perf_counter()
pid = os.fork()
if pid == 0:
    os.dup2(devnull, 1)
    try:
        os.execvp(cmd[0], cmd)
    finally:
        os._exit(127)
fields = ""
if own:
    os.waitid(os.P_PID, pid, os.WEXITED | os.WNOWAIT)
    with open("/proc/%d/stat" % pid) as f:
        stat = f.read().rsplit(")", 1)[1].split()
    ticks = int(stat[11]) + int(stat[12])  # utime, stime of the whole thread group
    tick = 1e6 / os.sysconf("SC_CLK_TCK")
    fields = " %d %d" % (ticks * tick, int(stat[11]) * tick)
_, status, ru = os.wait4(pid, 0)
if not own:
    fields = " %d" % (ru.ru_utime * 1e6)
wall = time.perf_counter() - t0
with open(out, "w") as f:
    f.write("%d %d %d%s\n" % (wall * 1e6, (ru.ru_utime + ru.ru_stime) * 1e6, ru.ru_maxrss, fields))
sys.exit(os.waitstatus_to_exitcode(status))
