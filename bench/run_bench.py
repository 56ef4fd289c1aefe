#!/usr/bin/env python3
"""Whole-process benchmark of metmod against a plain byte copy and a
straightforward conversion, on files made by gen_met.

    python3 bench/run_bench.py [BUILD_DIR]   (default: build-bench)

Each round runs every command once, in turn, on the same input; the table
gives the median wall time over the rounds and the median of the per-round
ratios. Peak resident memory comes from wait4's rusage; system call counts
from strace -c.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROUNDS = 21
HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build-bench"))
METMOD = os.path.join(BUILD, "metmod")
BASELINE = os.path.join(BUILD, "bench", "baseline_convert")
GEN = os.path.join(BUILD, "bench", "gen_met")


def timed(argv, stdin_path, cwd, stdout_path=None):
    """Runs a command; returns (seconds, peak RSS in KiB)."""
    out = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL
    with open(stdin_path, "rb") as stdin:
        start = time.perf_counter()
        proc = subprocess.Popen(argv, stdin=stdin, stdout=out, cwd=cwd)
        _, status, usage = os.wait4(proc.pid, 0)
        elapsed = time.perf_counter() - start
    if stdout_path:
        out.close()
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit(f"{argv} failed with {status}")
    return elapsed, usage.ru_maxrss


def peak_rss(names, work):
    """Peak resident memory of one metmod run, from /usr/bin/time -v."""
    with open(names, "rb") as stdin:
        run = subprocess.run(["/usr/bin/time", "-v", METMOD], stdin=stdin, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, cwd=work, check=True, text=True)
    for line in run.stderr.splitlines():
        if "Maximum resident set size" in line:
            return int(line.split()[-1])
    return -1


def measure(work, records):
    name = f"i{records}.met"  # a reply fills 11 characters
    path = os.path.join(work, name)
    with open(path, "wb") as out:
        subprocess.run([GEN, str(records)], stdout=out, check=True)
    names = os.path.join(work, f"names{records}")
    with open(names, "w") as f:
        f.write(f"{name}\no{records}.met\n")
    commands = {  # argv, standard output
        "metmod": ([METMOD], None),
        "cat": (["cat", name], os.path.join(work, f"copy{records}.met")),
        "baseline": ([BASELINE], None),
    }
    times = {k: [] for k in commands}
    rss = {k: 0 for k in commands}
    for _ in range(ROUNDS):
        for key, (argv, stdout_path) in commands.items():
            seconds, peak = timed(argv, names, work, stdout_path)
            times[key].append(seconds)
            rss[key] = max(rss[key], peak)
    ratio_cat = statistics.median(m / c for m, c in zip(times["metmod"], times["cat"]))
    ratio_base = statistics.median(b / m for m, b in zip(times["metmod"], times["baseline"]))
    return {
        "size": os.path.getsize(path),
        "median": {k: statistics.median(v) for k, v in times.items()},
        "ratio_cat": ratio_cat,
        "baseline_over_metmod": ratio_base,
        "rss": rss,
    }


def syscalls(work, records, big_line=False):
    """read and write calls of one metmod run, and the output's size."""
    name = f"s{records}{'b' if big_line else ''}.met"
    path = os.path.join(work, name)
    if big_line:
        with open(path, "wb") as out:
            out.write(b"HEADER\r\n" + b"7" * (100 * 1024 * 1024) + b"\r\n")
    else:
        with open(path, "wb") as out:
            subprocess.run([GEN, str(records)], stdout=out, check=True)
    names = os.path.join(work, "names-sc")
    with open(names, "w") as f:
        f.write(f"{name}\nsout.met\n")
    trace = os.path.join(work, "trace")
    with open(names, "rb") as stdin:
        subprocess.run(["strace", "-f", "-qq", "-o", trace, "-e", "trace=read,write,openat", METMOD],
                       stdin=stdin, stdout=subprocess.DEVNULL, cwd=work, check=True)
    # Count the calls on the two met files only, by the descriptors they got.
    reads = writes_out = 0
    fd_in = fd_out = None
    with open(trace) as t:
        for line in t:
            call = line.split(None, 1)[1] if line[0].isdigit() else line
            if call.startswith("openat(") and f'/{name}"' in call and "O_CREAT" not in call:
                fd_in = call.rsplit("= ", 1)[1].strip()
            elif call.startswith("openat(") and '/sout.met"' in call and "O_CREAT" not in call:
                fd_out = call.rsplit("= ", 1)[1].strip()
            elif fd_in and call.startswith(f"read({fd_in},"):
                reads += 1
            elif fd_out and call.startswith(f"write({fd_out},"):
                writes_out += 1
    peak = peak_rss(names, work)
    return {"in": os.path.getsize(path), "out": os.path.getsize(os.path.join(work, "sout.met")),
            "reads": reads, "writes": writes_out, "rss": peak}


def main():
    with tempfile.TemporaryDirectory(prefix="metmod-bench-") as work:
        print(f"machine: {os.cpu_count()} cores, {os.uname().release}; {ROUNDS} rounds\n")
        print("| input | size | metmod | cat > out | baseline | metmod/cat | baseline/metmod |")
        print("|---|---|---|---|---|---|---|")
        results = {}
        for records in (0, 30000, 300000):
            r = measure(work, records)
            results[records] = r
            m = r["median"]
            print(f"| {records} records | {r['size'] / 1e6:.1f} MB | {m['metmod'] * 1e3:.1f} ms | "
                  f"{m['cat'] * 1e3:.1f} ms | {m['baseline'] * 1e3:.1f} ms | {r['ratio_cat']:.2f} | "
                  f"{r['baseline_over_metmod']:.2f} |")
        t0 = results[0]["median"]["metmod"]
        growth = (results[300000]["median"]["metmod"] - t0) / (results[30000]["median"]["metmod"] - t0)
        print(f"\ngrowth (t(300000) - t0) / (t(30000) - t0) = {growth:.2f}\n")
        print("| input | input bytes | read calls | ceil(in/8192) | write calls (output) | ceil(out/8192) | peak RSS |")
        print("|---|---|---|---|---|---|---|")
        for label, records, big in (("10 records", 10, False), ("300000 records", 300000, False),
                                    ("one 100 MB record", 0, True)):
            s = syscalls(work, records, big)
            print(f"| {label} | {s['in']} | {s['reads']} | {-(-s['in'] // 8192)} | {s['writes']} | "
                  f"{-(-s['out'] // 8192)} | {s['rss']} KiB |")


if __name__ == "__main__":
    main()
