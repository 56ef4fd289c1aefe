#!/usr/bin/env python3
"""Whole-process benchmark of metmod against its floor (a program that only
reads and writes 8192-byte blocks), cat and a straightforward conversion, on
files made by gen_met: its own mix of field spellings, the clean one-decimal
file, a realistic mix (also with LF line ends) and odd forms; and a loop of
pairs of short runs on a 24-record file, metmod's against the floor's,
started from C (bench/spawn_loop).

    python3 bench/run_bench.py [BUILD_DIR]   (default: build-bench)

Each round runs every command once, in turn, on the same input, and every
command writes a new output file: the outputs are deleted before each run,
outside the timed region. The table gives the median wall time over the
rounds and the medians of the per-round ratios. Peak resident memory comes
from wait4's rusage, system call counts from strace, instructions per
record from callgrind over 30000 records (the whole process).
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
FLOOR = os.path.join(BUILD, "bench", "block_copy")
START_FLOOR = os.path.join(BUILD, "bench", "start_floor")
GEN = os.path.join(BUILD, "bench", "gen_met")
SPAWN_LOOP = os.path.join(BUILD, "bench", "spawn_loop")
# The converter that takes a forced choice of its vector versions
# (src/vector/choice.h), for the figures with each fast path switched off.
FORCED = os.path.join(BUILD, "bench", "metmod_forced")
VERSIONS = ("avx2", "sse2", "portable", "off")


def timed(argv, stdin_path, cwd, output, stdout_path=None, env=None):
    """Runs a command whose output file `output` is made new; returns
    (seconds, peak RSS in KiB)."""
    for path in {output, stdout_path} - {None}:
        if os.path.exists(path):
            os.remove(path)
    out = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL
    with open(stdin_path, "rb") as stdin:
        start = time.perf_counter()
        proc = subprocess.Popen(argv, stdin=stdin, stdout=out, cwd=cwd, env=env)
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


def generate(path, records, mix="bench", line_end="crlf"):
    with open(path, "wb") as out:
        subprocess.run([GEN, str(records), line_end, "20241220", mix], stdout=out, check=True)


def measure(work, records, mix="bench", line_end="crlf"):
    name = f"i{records}.met"  # a reply fills 11 characters
    path = os.path.join(work, name)
    generate(path, records, mix, line_end)
    names = os.path.join(work, f"names{records}")
    with open(names, "w") as f:
        f.write(f"{name}\no{records}.met\n")
    out = os.path.join(work, f"o{records}.met")
    commands = {  # argv, the output file, standard output
        "metmod": ([METMOD], out, None),
        "floor": ([FLOOR, name, out], out, None),
        "cat": (["cat", name], out, out),
        "baseline": ([BASELINE], out, None),
    }
    times = {k: [] for k in commands}
    rss = {k: 0 for k in commands}
    for _ in range(ROUNDS):
        for key, (argv, output, stdout_path) in commands.items():
            seconds, peak = timed(argv, names, work, output, stdout_path)
            times[key].append(seconds)
            rss[key] = max(rss[key], peak)

    def ratio(a, b):
        return statistics.median(x / y for x, y in zip(times[a], times[b]))

    return {
        "size": os.path.getsize(path),
        "median": {k: statistics.median(v) for k, v in times.items()},
        "metmod/floor": ratio("metmod", "floor"),
        "metmod/cat": ratio("metmod", "cat"),
        "baseline/metmod": ratio("baseline", "metmod"),
        "rss": rss,
    }


def instructions_per_record(work, records=30000, mix="bench", line_end="crlf", program=METMOD, env=None):
    """callgrind's instruction count of one whole metmod run, per record."""
    name = f"c{records}.met"
    generate(os.path.join(work, name), records, mix, line_end)
    names = os.path.join(work, "names-cg")
    with open(names, "w") as f:
        f.write(f"{name}\ncout.met\n")
    with open(names, "rb") as stdin:
        run = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", program],
                             stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, cwd=work,
                             check=True, text=True, env=env)
    for line in run.stderr.splitlines():
        if "Collected" in line:
            return int(line.split()[-1]) / records
    return -1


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


def tiny_loop(work, pairs=400, program=METMOD, floor=FLOOR):
    """Short runs on a 24-record file, metmod's against the floor's, started
    in turn from C by bench/spawn_loop (posix_spawn, every output removed
    first, pinned to one core): the median microseconds of a run of each and
    the median of the per-pair ratios. Python's own fork and exec would cost
    about as much as such a run and hide the difference. `program` and
    `floor` may be bench/start_floor, the system calls that such a run must
    make and nothing else."""
    generate(os.path.join(work, "tiny.met"), 24)
    with open(os.path.join(work, "names"), "w") as f:
        f.write("tiny.met\ntout.met\n")
    core = str(max(os.sched_getaffinity(0)))
    run = subprocess.run(["taskset", "-c", core, SPAWN_LOOP, str(pairs), work, program, floor],
                         stdout=subprocess.PIPE, check=True, text=True)
    # "400 pairs: metmod 880 us, floor 630 us, metmod/floor 1.397"
    words = run.stdout.split()
    return float(words[3]), float(words[6]), float(words[-1])


MIXES = (("bench/gen_met's own", "bench", "crlf"), ("clean one-decimal", "clean", "crlf"),
         ("realistic mix", "realistic", "crlf"), ("realistic mix, LF", "realistic", "lf"),
         ("odd forms", "odd", "crlf"), ("exponent forms", "exponent", "crlf"))


def versions(work, mix, line_end, records=300000):
    """Each vector version forced in turn (metmod_forced), against the
    floor, in alternating rounds: the median ms and ratio of each, and
    its instructions a record over 30000 records."""
    name = "v.met"
    generate(os.path.join(work, name), records, mix, line_end)
    names = os.path.join(work, "names-v")
    with open(names, "w") as f:
        f.write(f"{name}\nvout.met\n")
    out = os.path.join(work, "vout.met")
    envs = {v: dict(os.environ, METMOD_VECTORS=v) for v in VERSIONS}
    times = {k: [] for k in VERSIONS + ("floor",)}
    for _ in range(ROUNDS):
        times["floor"].append(timed([FLOOR, name, out], names, work, out)[0])
        for v in VERSIONS:
            times[v].append(timed([FORCED], names, work, out, env=envs[v])[0])
    return {v: (statistics.median(times[v]) * 1e3,
                statistics.median(x / y for x, y in zip(times[v], times["floor"])),
                instructions_per_record(work, 30000, mix, line_end, FORCED, envs[v])) for v in VERSIONS}


# The record path's targets: (figure, mix or None for the 24-record run,
# 0 for x floor or 1 for instructions a record, the bound).
TARGETS = (("odd forms, x floor", "odd forms", 0, 1.05),
           ("clean one-decimal, instructions a record", "clean one-decimal", 1, 100),
           ("realistic mix, instructions a record", "realistic mix", 1, 100),
           ("realistic mix, LF, instructions a record", "realistic mix, LF", 1, 100),
           ("odd forms, instructions a record", "odd forms", 1, 130),
           ("a 24-record run, x bench/start_floor", None, 0, 1.05))


def print_targets(mixes, start_ratio):
    """Each target of the record path beside what this sitting measured."""
    print("| target | measured | bound | met |")
    print("|---|---|---|---|")
    for label, mix, which, bound in TARGETS:
        value = start_ratio if mix is None else mixes[mix][which]
        shown = f"{value:.2f}" if which == 0 else f"{value:.0f}"
        print(f"| {label} | {shown} | {bound} | {'yes' if value <= bound else 'no'} |")
    print()


def main():
    with tempfile.TemporaryDirectory(prefix="metmod-bench-") as work:
        print(f"machine: {os.cpu_count()} cores, {os.uname().release}; {ROUNDS} rounds\n")
        print("| input | size | metmod | floor | cat > out | baseline | metmod/floor | metmod/cat | baseline/metmod |")
        print("|---|---|---|---|---|---|---|---|---|")
        results = {}
        for records in (0, 30000, 300000):
            r = measure(work, records)
            results[records] = r
            m = r["median"]
            print(f"| {records} records | {r['size'] / 1e6:.1f} MB | {m['metmod'] * 1e3:.1f} ms | "
                  f"{m['floor'] * 1e3:.1f} ms | {m['cat'] * 1e3:.1f} ms | {m['baseline'] * 1e3:.1f} ms | "
                  f"{r['metmod/floor']:.2f} | {r['metmod/cat']:.2f} | {r['baseline/metmod']:.2f} |")
        t0 = results[0]["median"]["metmod"]
        growth = (results[300000]["median"]["metmod"] - t0) / (results[30000]["median"]["metmod"] - t0)
        print(f"\ngrowth (t(300000) - t0) / (t(30000) - t0) = {growth:.2f}\n")
        print("| mix, 300000 records | size | metmod | floor | metmod/floor | instructions a record (30000) |")
        print("|---|---|---|---|---|---|")
        mixes = {}
        for label, mix, line_end in MIXES:
            r = measure(work, 300000, mix, line_end)
            m = r["median"]
            mixes[label] = (r["metmod/floor"], instructions_per_record(work, 30000, mix, line_end))
            print(f"| {label} | {r['size'] / 1e6:.1f} MB | {m['metmod'] * 1e3:.1f} ms | {m['floor'] * 1e3:.1f} ms | "
                  f"{r['metmod/floor']:.2f} | {mixes[label][1]:.0f} |")
        print("\nEach fast path switched off (bench/metmod_forced, METMOD_VECTORS): ms and x floor "
              "over 300000 records, instructions a record over 30000. avx2 is the choice on this "
              "processor; sse2 the record run without the AVX2 pieces; portable the record run with "
              "the word-wide scan and reader; off no record run, every line scanned byte by byte "
              "and every field by the rule.\n")
        print("| mix | " + " | ".join(VERSIONS) + " |")
        print("|---|" + "---|" * len(VERSIONS))
        for label, mix, line_end in MIXES:
            v = versions(work, mix, line_end)
            print(f"| {label} | " + " | ".join(f"{v[k][0]:.1f} ms, {v[k][1]:.2f}, {v[k][2]:.0f}" for k in VERSIONS) + " |")
        metmod_run, floor_run, ratio = tiny_loop(work)
        print(f"\n400 pairs of runs on a 24-record file, from C (posix_spawn, one core): metmod "
              f"{metmod_run:.0f} us a run, floor {floor_run:.0f} us, metmod/floor {ratio:.2f}")
        _, _, required = tiny_loop(work, program=START_FLOOR)
        _, _, beyond = tiny_loop(work, floor=START_FLOOR)
        print(f"the system calls such a run must make (bench/start_floor) against the floor "
              f"{required:.2f}; metmod against them {beyond:.2f}\n")
        print_targets(mixes, beyond)
        print("| input | input bytes | read calls | ceil(in/8192) | write calls (output) | ceil(out/8192) | peak RSS |")
        print("|---|---|---|---|---|---|---|")
        for label, records, big in (("10 records", 10, False), ("300000 records", 300000, False),
                                    ("one 100 MB record", 0, True)):
            s = syscalls(work, records, big)
            print(f"| {label} | {s['in']} | {s['reads']} | {-(-s['in'] // 8192)} | {s['writes']} | "
                  f"{-(-s['out'] // 8192)} | {s['rss']} KiB |")


if __name__ == "__main__":
    main()
