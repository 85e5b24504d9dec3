#!/usr/bin/env python3
"""rusage.py OUT CMD...: runs CMD and writes to OUT its wall time, its CPU time (user + system,
CMD and every process it waited for) in microseconds and its peak RSS in KiB, one line."""
import os
import sys
import time

out, cmd = sys.argv[1], sys.argv[2:]
devnull = os.open(os.devnull, os.O_WRONLY)
t0 = time.perf_counter()
pid = os.fork()
if pid == 0:
    os.dup2(devnull, 1)
    try:
        os.execvp(cmd[0], cmd)
    finally:
        os._exit(127)
_, status, ru = os.wait4(pid, 0)
wall = time.perf_counter() - t0
with open(out, "w") as f:
    f.write("%d %d %d\n" % (wall * 1e6, (ru.ru_utime + ru.ru_stime) * 1e6, ru.ru_maxrss))
sys.exit(os.waitstatus_to_exitcode(status))
