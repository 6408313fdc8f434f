"""A child process's CPU time and peak resident memory, taken the same way for every program the
standalone benchmark runs.

The peak is read from /proc while the child runs (VmHWM of the child and of every process below
it alive at the time, summed: scilab-cli is a shell script that starts the interpreter as its
child), not taken from wait4's ru_maxrss: at exec the kernel carries the high-water mark of
the process that forked over into the child's, so a program of 3 MB started from a Python of
15 MB reports 15 MB.
"""
import os
import subprocess
import threading
import time

POLL_S = 0.01   # a peak reached in the last 10 ms before a process's exit goes unseen
TREE_S = 0.2    # how often the processes below the child are looked for (a scan of /proc)
LIMIT_S = 600   # a run that has not ended by then is killed (with everything in its group)


def vm_hwm_kb(pid):
    """The process's peak resident memory so far (kB), or None once it has gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def descendants(root):
    """root and every process below it, as found in /proc now."""
    kids = {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open(f"/proc/{d}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])    # the name may hold blanks and ')'
        kids.setdefault(ppid, []).append(int(d))
    found, todo = [], [root]
    while todo:
        p = todo.pop()
        found.append(p)
        todo += kids.get(p, [])
    return found


def run(cmd, on_start=None, memory=True, **popen_args):
    """Runs cmd to its end; on_start(proc), if given, runs while it does (e.g. reads its output).
    Returns (exit status, user + system CPU seconds of cmd and its waited-for children, the
    largest sum of the peak resident kB of its processes alive at one time, or 0 when memory
    is false: no reader thread then competes with on_start for the interpreter). A run that
    outlasts LIMIT_S is killed, its status then telling so."""
    proc = subprocess.Popen(cmd, start_new_session=True, **popen_args)
    limit = threading.Timer(LIMIT_S, lambda: os.killpg(proc.pid, 9))
    limit.start()
    peak = [0]
    done = threading.Event()

    def follow():
        pids, scanned = [], 0.0
        while True:
            now = time.monotonic()
            if now - scanned >= TREE_S:
                pids, scanned = descendants(proc.pid), now
            # the processes alive together: a helper the script ran and ended before does not add
            alive = [v for v in map(vm_hwm_kb, pids) if v is not None]
            peak[0] = max(peak[0], sum(alive))
            if done.wait(POLL_S):
                return

    t = threading.Thread(target=follow if memory else done.wait, daemon=True)
    t.start()
    try:
        if on_start is not None:
            on_start(proc)
    finally:
        # wait for the end without reaping: the pid stays this child's until the reader has
        # stopped, so no other process's memory can be read under it
        os.waitid(os.P_PID, proc.pid, os.WEXITED | os.WNOWAIT)
        limit.cancel()
        done.set()
        t.join()
        _, status, ru = os.wait4(proc.pid, 0)
        proc.returncode = status
    return status, ru.ru_utime + ru.ru_stime, peak[0]
