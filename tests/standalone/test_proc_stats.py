#!/usr/bin/env python3
"""The standalone benchmark's figures of a child process: its own peak resident memory, not that
of the (large) process that started it, and its CPU time; a run that does not end is ended.

test_proc_stats.py BENCH_DIR (where proc_stats.py lives)
"""
import sys

sys.path.insert(0, sys.argv[1])
import proc_stats  # noqa: E402

MB = 1024
PARENT_MB = 256
# this process is made large first: a small child started from it must still report its own size
ballast = b"\x01" * (PARENT_MB << 20)

BIG = "import time; b = b'\\x01' * (128 << 20); time.sleep(0.3)"
CASES = [
    # (what, command, smallest and largest peak in MB, least CPU in s)
    ("small child", [sys.executable, "-c", "import time; time.sleep(0.3)"], 1, 64, 0.0),
    ("child of 128 MB", [sys.executable, "-c", BIG], 128, 128 + 64, 0.0),
    # as scilab-cli: a shell script whose child does the work
    ("child of 128 MB under a shell", ["sh", "-c", f'"{sys.executable}" -c "{BIG}"; true'], 128, 128 + 64, 0.0),
    ("busy child", [sys.executable, "-c", "import time\nt = time.process_time()\n"
                    "while time.process_time() - t < 0.2: pass"], 1, 64, 0.15),
]

failed = 0
for what, cmd, lo_mb, hi_mb, least_cpu in CASES:
    status, cpu, peak_kb = proc_stats.run(cmd)
    ok = status == 0 and lo_mb * MB <= peak_kb <= hi_mb * MB and cpu >= least_cpu
    print(f"{'ok  ' if ok else 'FAIL'} {what}: status {status}, peak {peak_kb / MB:.1f} MB "
          f"(expected {lo_mb} to {hi_mb}), CPU {cpu:.3f} s (at least {least_cpu})")
    failed += not ok
# a run that would not end, with a grandchild: killed, all of it, at the limit
proc_stats.LIMIT_S = 0.5
status, _, _ = proc_stats.run(["sh", "-c", "sleep 60 & sleep 60"])
ok = status == 9
print(f"{'ok  ' if ok else 'FAIL'} a run past the limit: status {status} (expected 9, killed)")
failed += not ok
print(f"parent of {len(ballast) >> 20} MB")
sys.exit(1 if failed else 0)
