#!/usr/bin/env python3
"""The paced-loop demo's superblock as a standalone program against scilab-cli simulating the
same superblock, at 10 ms and 1 ms, the runs of both interleaved in one run of this script.

standalone_bench.py BUILD_DIR TOOLBOX SCILAB_CLI [--reps R] [--work DIR]

Per period and side it reports |step - period| (median and p99, over every update but the
first, from SOFT_RT's step output), CPU per step (user + system; the program's over its whole
run, scilab-cli's over the long simulation less a one-update one, so its start and compilation
are not counted), the largest resident memory and the time from the start of the process to
the superblock's first update. scilab-cli's start to first update is a lower bound: the time to
the simulation's start plus the first update's time since SOFT_RT's start, without the
compilation and start of the diagram in between.
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PERIODS_MS = (10, 1)
STEPS = {10: 300, 1: 2000}     # 3 s and 2 s of pacing per run
WIDTH = 4                      # the program's record: [count, 0.5 u + 1, step time, slack]


def percentile(xs, q):
    xs = sorted(xs)
    return xs[min(len(xs) - 1, int(q * len(xs)))]


def run_program(prog, steps, work):
    # the records through a FIFO: blocks print their messages on the standard output
    fifo = os.path.join(work, "records")
    if not os.path.exists(fifo):
        os.mkfifo(fifo)
    t0 = time.monotonic()
    p = subprocess.Popen([prog, "--steps", str(steps), "--input", "/dev/zero", "--output", fifo],
                         stdout=subprocess.DEVNULL)
    with open(fifo, "rb") as f:
        first = f.read(8 * WIDTH)
        t_first = time.monotonic() - t0
        data = first + f.read()
    _, status, ru = os.wait4(p.pid, 0)
    if status != 0 or len(data) != 8 * WIDTH * steps:
        sys.exit(f"{prog}: status {status}, {len(data)} bytes")
    vals = struct.unpack(f"<{len(data) // 8}d", data)
    step_times = [vals[WIDTH * k + 2] for k in range(1, steps)]
    return dict(steps=step_times, cpu=(ru.ru_utime + ru.ru_stime) / steps,
                rss=ru.ru_maxrss, first=t_first)


def run_scilab(scilab, toolbox, diagram, steps, work):
    mark, result = os.path.join(work, "mark"), os.path.join(work, "result")
    for f in (mark, result):
        if os.path.exists(f):
            os.remove(f)
    env = dict(os.environ, VEXA_TOOLBOX=toolbox, VEXA_BENCH_DIAGRAM=diagram,
               VEXA_BENCH_STEPS=str(steps), VEXA_BENCH_MARK=mark, VEXA_BENCH_RESULT=result)
    t0 = time.time()
    p = subprocess.Popen([scilab, "-nb", "-quit", "-f", os.path.join(HERE, "standalone_bench_sim.sce")],
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, env=env)
    _, status, ru = os.wait4(p.pid, 0)
    if status != 0 or not os.path.exists(result):
        sys.exit(f"scilab-cli: status {status}, no result")
    with open(result) as f:
        lines = [float(x) for x in f.read().split()]
    return dict(steps=lines[2:], cpu=lines[1], rss=ru.ru_maxrss,
                first=os.stat(mark).st_mtime - t0 + lines[0])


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
        name = f"paced_{ms}ms"
        src = os.path.join(work, name)
        subprocess.run(["cmake", "-S", src, "-B", src + "/build", "-DCMAKE_BUILD_TYPE=Release",
                        "-DCMAKE_PREFIX_PATH=" + prefix], check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", src + "/build"], check=True, stdout=subprocess.DEVNULL)
        progs[ms] = os.path.join(src, "build", name)

    res = {(ms, side): [] for ms in PERIODS_MS for side in ("program", "scilab-cli")}
    for rep in range(a.reps):
        for ms in PERIODS_MS:
            # alternate which side goes first, so that neither always follows the other
            order = ("program", "scilab-cli") if (rep + ms) % 2 == 0 else ("scilab-cli", "program")
            for side in order:
                if side == "program":
                    r = run_program(progs[ms], STEPS[ms], work)
                else:
                    r = run_scilab(a.scilab, a.toolbox, os.path.join(work, f"paced_{ms}ms.sod"),
                                   STEPS[ms], work)
                res[ms, side].append(r)
                print(f"rep {rep + 1} {ms:2d} ms {side:10s}: first update {r['first'] * 1e3:8.2f} ms, "
                      f"CPU/step {r['cpu'] * 1e6:7.1f} us, max RSS {r['rss'] / 1024:6.1f} MB", flush=True)

    print()
    print("| period | side | median abs(step - period) | p99 | CPU per step | max RSS | start to first update |")
    print("|---|---|---|---|---|---|---|")
    verdicts = []
    for ms in PERIODS_MS:
        s = {}
        for side in ("program", "scilab-cli"):
            runs = res[ms, side]
            err = [abs(x - ms / 1000) * 1e6 for r in runs for x in r["steps"]]
            s[side] = dict(med=percentile(err, 0.5), p99=percentile(err, 0.99),
                           cpu=sum(r["cpu"] for r in runs) / len(runs) * 1e6,
                           rss=max(r["rss"] for r in runs) / 1024,
                           first=sorted(r["first"] for r in runs)[len(runs) // 2] * 1e3)
            v = s[side]
            lb = " (lower bound)" if side == "scilab-cli" else ""
            print(f"| {ms} ms | {side} | {v['med']:.0f} us | {v['p99']:.0f} us | {v['cpu']:.1f} us | "
                  f"{v['rss']:.1f} MB | {v['first']:.1f} ms{lb} |")
        p, c = s["program"], s["scilab-cli"]
        verdicts += [
            (f"{ms} ms: median within 1 us of scilab-cli ({p['med']:.0f} vs {c['med']:.0f} us)",
             p["med"] <= c["med"] + 1),
            (f"{ms} ms: p99 no worse ({p['p99']:.0f} vs {c['p99']:.0f} us)", p["p99"] <= c["p99"]),
            (f"{ms} ms: CPU per step {p['cpu'] / c['cpu']:.2f}x (goal <= 0.7x)", p["cpu"] <= 0.7 * c["cpu"]),
            (f"{ms} ms: max RSS {p['rss'] / c['rss']:.3f}x (goal <= 0.1x)", p["rss"] <= 0.1 * c["rss"]),
            (f"{ms} ms: start to first update {p['first'] / c['first']:.4f}x (goal <= 0.05x)",
             p["first"] <= 0.05 * c["first"]),
        ]
    print()
    for text, ok in verdicts:
        print(("met    " if ok else "NOT met") + "  " + text)
    if not a.work:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
