#!/usr/bin/env python3
"""The paced-loop demo's superblock as a standalone program against scilab-cli simulating the
same superblock, at 10 ms and 1 ms, the runs of both interleaved in one run of this script.

standalone_bench.py BUILD_DIR TOOLBOX SCILAB_CLI [--reps R] [--work DIR]

Per period and side it reports:
- |step - period|, median and p99, over every update but the first, from SOFT_RT's step output,
  and the share of steps off by more than half a period (a missed deadline and the catch-up
  step after it: at 1 ms, 1 % of those set the p99 at about one period);
- CPU per step (user + system) of the paced loop alone, without start, compilation and end:
  the program's is the CPU of an N-step run less that of a 1-step run, over N - 1; scilab-cli's
  is that of the compiled diagram's simulation run (scicosim "run") over its N updates;
- the peak resident memory of the process (its own VmHWM, see proc_stats);
- the time from the start of the process to the superblock's first update, and the same less
  the first period, which both sides wait (SOFT_RT's first deadline lies one period after its
  start). scilab-cli's is a lower bound: the time to the simulation's start plus the first
  update's time since SOFT_RT's start, without the compilation and start in between.
The demo's SOFT_RT spins the last 200 us before each deadline, which costs both sides alike, so
each side also runs the superblock with SOFT_RT's spin margin at 0 (CPU per step of the work and
the sleep) and with no wait at all (updates back to back, 20000 of them: CPU per step of the
step's work alone, outside the wait).

During the N-step runs the program writes its records to a regular file (buffered, as
scilab-cli keeps them in memory); the 1-step run sends its record through a FIFO, whose arrival
times the first update.
"""
import argparse
import os
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import proc_stats  # noqa: E402

PERIODS_MS = (10, 1)
# steps per run: the demo's 10 s and 5 s of pacing (enough for a p99 that is not one outlier),
# the CPU-only variants shorter
STEPS = {("", 10): 1000, ("", 1): 5000, ("_m0", 10): 300, ("_m0", 1): 2000, ("_nw", 10): 20000, ("_nw", 1): 20000}
WIDTH = 4                      # the program's record: [count, 0.5 u + 1, step time, slack]
VARIANTS = ("", "_m0", "_nw")  # the demo's SOFT_RT; its spin margin at 0; no wait
FIRST_WAIT_S = 30             # longest wait for the 1-step run's record


def percentile(xs, q):
    xs = sorted(xs)
    return xs[min(len(xs) - 1, int(q * len(xs)))]


def run_program(prog, steps, work):
    # 1 step through a FIFO: the start to the first update, and the CPU of start and end
    fifo = os.path.join(work, "records")
    if not os.path.exists(fifo):
        os.mkfifo(fifo)
    got = {}

    def read_first(p):
        # opened for reading and writing, so that neither side's open waits for the other; the
        # record is awaited for a bounded time
        fd = os.open(fifo, os.O_RDWR)
        try:
            rec = b""
            while len(rec) < 8 * WIDTH and select.select([fd], [], [], FIRST_WAIT_S)[0]:
                rec += os.read(fd, 8 * WIDTH - len(rec))
            got["t"] = time.monotonic() - t0
            got["first"] = rec
        finally:
            os.close(fd)

    t0 = time.monotonic()
    status, cpu1, _ = proc_stats.run([prog, "--steps", "1", "--input", "/dev/zero", "--output", fifo],
                                         read_first, memory=False, stdout=subprocess.DEVNULL)
    if status != 0 or len(got.get("first", b"")) != 8 * WIDTH:
        sys.exit(f"{prog} --steps 1: status {status}")
    out = os.path.join(work, "records.bin")
    status, cpu, peak = proc_stats.run([prog, "--steps", str(steps), "--input", "/dev/zero", "--output", out],
                                       stdout=subprocess.DEVNULL)
    with open(out, "rb") as f:
        data = f.read()
    if status != 0 or len(data) != 8 * WIDTH * steps:
        sys.exit(f"{prog}: status {status}, {len(data)} bytes")
    vals = struct.unpack(f"<{len(data) // 8}d", data)
    step_times = [vals[WIDTH * k + 2] for k in range(1, steps)]
    return dict(steps=step_times, cpu=(cpu - cpu1) / (steps - 1), rss=peak, first=got["t"])


def run_scilab(scilab, toolbox, diagram, steps, work):
    mark, result = os.path.join(work, "mark"), os.path.join(work, "result")
    for f in (mark, result):
        if os.path.exists(f):
            os.remove(f)
    env = dict(os.environ, VEXA_TOOLBOX=toolbox, VEXA_BENCH_DIAGRAM=diagram,
               VEXA_BENCH_STEPS=str(steps), VEXA_BENCH_MARK=mark, VEXA_BENCH_RESULT=result)
    t0 = time.time()
    status, _, peak = proc_stats.run([scilab, "-nb", "-quit", "-f", os.path.join(HERE, "standalone_bench_sim.sce")],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, env=env)
    if status != 0 or not os.path.exists(result):
        sys.exit(f"scilab-cli: status {status}, no result")
    with open(result) as f:
        lines = [float(x) for x in f.read().split()]
    return dict(steps=lines[2:], cpu=lines[1], rss=peak, first=os.stat(mark).st_mtime - t0 + lines[0])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("toolbox")
    ap.add_argument("scilab")
    ap.add_argument("--reps", type=int, default=3)
    ap.add_argument("--work")
    a = ap.parse_args()
    work = a.work or tempfile.mkdtemp(prefix="vexa_sa_bench.")
    os.makedirs(work, exist_ok=True)
    prefix = os.path.join(work, "prefix")
    subprocess.run(["cmake", "--install", a.build, "--prefix", prefix], check=True,
                   stdout=subprocess.DEVNULL)
    env = dict(os.environ, VEXA_TOOLBOX=a.toolbox, VEXA_BENCH_DIR=work,
               VEXA_BENCH_PERIODS="[" + " ".join(map(str, PERIODS_MS)) + "]")
    subprocess.run([a.scilab, "-nb", "-quit", "-f", os.path.join(HERE, "standalone_bench_gen.sce")],
                   check=True, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    progs = {}
    for ms in PERIODS_MS:
        for var in VARIANTS:
            name = f"paced_{ms}ms{var}"
            src = os.path.join(work, name)
            subprocess.run(["cmake", "-S", src, "-B", src + "/build", "-DCMAKE_BUILD_TYPE=Release",
                            "-DCMAKE_PREFIX_PATH=" + prefix], check=True, stdout=subprocess.DEVNULL)
            subprocess.run(["cmake", "--build", src + "/build"], check=True, stdout=subprocess.DEVNULL)
            progs[ms, var] = os.path.join(src, "build", name)

    sides = ("program", "scilab-cli")
    res = {(ms, var, side): [] for ms in PERIODS_MS for var in VARIANTS for side in sides}
    for rep in range(a.reps):
        for ms in PERIODS_MS:
            for var in VARIANTS:
                # alternate which side goes first, so that neither always follows the other
                order = sides if (rep + ms) % 2 == 0 else sides[::-1]
                for side in order:
                    steps = STEPS[var, ms]
                    if side == "program":
                        r = run_program(progs[ms, var], steps, work)
                    else:
                        r = run_scilab(a.scilab, a.toolbox, os.path.join(work, f"paced_{ms}ms{var}.sod"),
                                       steps, work)
                    res[ms, var, side].append(r)
                    print(f"rep {rep + 1} {ms:2d} ms{var:3s} {side:10s}: first update {r['first'] * 1e3:8.2f} ms, "
                          f"CPU/step {r['cpu'] * 1e6:7.1f} us, peak RSS {r['rss'] / 1024:6.1f} MB", flush=True)

    def summary(ms, var, side):
        runs = res[ms, var, side]
        err = [abs(x - ms / 1000) * 1e6 for r in runs for x in r["steps"]]
        cpus = sorted(r["cpu"] * 1e6 for r in runs)
        return dict(med=percentile(err, 0.5), p99=percentile(err, 0.99),
                    off=100 * sum(e > ms * 500 for e in err) / max(1, len(err)),
                    cpu=sum(cpus) / len(cpus), cpu_lo=cpus[0], cpu_hi=cpus[-1],
                    rss=max(r["rss"] for r in runs) / 1024,
                    first=sorted(r["first"] for r in runs)[len(runs) // 2] * 1e3)

    print()
    print("| period | side | median abs(step - period) | p99 | steps off by > T/2 | CPU per step (runs) | CPU per step, margin 0 "
          "| CPU per step, no wait | peak RSS | start to first update | less the first period |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    verdicts = []
    for ms in PERIODS_MS:
        s, z, u = {}, {}, {}
        for side in sides:
            s[side], z[side], u[side] = (summary(ms, var, side) for var in VARIANTS)
            v = s[side]
            lb = " (lower bound)" if side == "scilab-cli" else ""
            cpus = " | ".join(f"{w['cpu']:.1f} us ({w['cpu_lo']:.1f}-{w['cpu_hi']:.1f})" for w in (v, z[side], u[side]))
            print(f"| {ms} ms | {side} | {v['med']:.0f} us | {v['p99']:.0f} us | {v['off']:.2f} % | {cpus} | "
                  f"{v['rss']:.1f} MB | {v['first']:.1f} ms{lb} | {v['first'] - ms:.1f} ms{lb} |")
        p, c, pz, cz, pu, cu = s["program"], s["scilab-cli"], z["program"], z["scilab-cli"], u["program"], u["scilab-cli"]
        verdicts += [
            (f"{ms} ms: median within 1 us of scilab-cli ({p['med']:.0f} vs {c['med']:.0f} us)",
             p["med"] <= c["med"] + 1),
            (f"{ms} ms: p99 no worse ({p['p99']:.0f} vs {c['p99']:.0f} us)", p["p99"] <= c["p99"]),
            (f"{ms} ms: CPU per step {p['cpu'] / c['cpu']:.2f}x (goal <= 0.7x)", p["cpu"] <= 0.7 * c["cpu"]),
            (f"{ms} ms: CPU per step with margin 0 {pz['cpu'] / cz['cpu']:.2f}x (goal <= 0.7x)",
             pz["cpu"] <= 0.7 * cz["cpu"]),
            (f"{ms} ms: CPU per step with no wait {pu['cpu'] / cu['cpu']:.2f}x (goal <= 0.7x)",
             pu["cpu"] <= 0.7 * cu["cpu"]),
            (f"{ms} ms: peak RSS {p['rss'] / c['rss']:.3f}x (goal <= 0.1x)", p["rss"] <= 0.1 * c["rss"]),
            (f"{ms} ms: start to first update {p['first'] / c['first']:.4f}x (goal <= 0.05x)",
             p["first"] <= 0.05 * c["first"]),
            (f"{ms} ms: start to first update less the first period "
             f"{(p['first'] - ms) / (c['first'] - ms):.4f}x (goal <= 0.05x)",
             p["first"] - ms <= 0.05 * (c["first"] - ms)),
        ]
    print()
    for text, ok in verdicts:
        print(("met    " if ok else "NOT met") + "  " + text)
    if not a.work:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
