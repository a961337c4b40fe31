#!/usr/bin/env python3
"""Times commands in turn, round after round, and reports each one's median.

On a machine whose speed drifts within a minute, commands timed one after
the other (all runs of the first, then all of the second) meet different
speeds; run in turn, every command meets the same drift. The order turns
too (round r starts with command r mod n), so that no command always runs
right after the same other one.

  bench/interleave.py [--rounds N] [--warmup N] [--json FILE] COMMAND...

Each COMMAND is one string, split as a shell would split it (no shell
runs it); it is found on PATH and started with posix_spawn, its output
going to /dev/null, and timed from the spawn to the end of its wait.

Prints a Markdown table of each command's median and minimum in
milliseconds and, for every command after the first, its ratio to the
first: the median over rounds of its time divided by the first command's
time in the same round, with the quartiles of those ratios. --json also
writes {"commands": [...], "medians_ms": [...], "minimums_ms": [...],
"ratios": [...], "ratio_quartiles": [[q1, q3], ...]} (the first command's
ratio is 1).
"""

import argparse
import json
import os
import shlex
import shutil
import statistics
import sys
import time


def spawner(null_fd: int):
    actions = [
        (os.POSIX_SPAWN_DUP2, null_fd, 1),
        (os.POSIX_SPAWN_DUP2, null_fd, 2),
    ]

    def run(argv: list[str]) -> float:
        started = time.perf_counter()
        pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=actions)
        os.waitpid(pid, 0)
        return (time.perf_counter() - started) * 1000

    return run


def resolve(command: str) -> list[str]:
    argv = shlex.split(command)
    path = shutil.which(argv[0])
    if path is None:
        sys.exit(f"interleave: {argv[0]}: not found")
    return [path] + argv[1:]


def quartiles(values: list[float]) -> tuple[float, float]:
    if len(values) < 2:
        return (values[0], values[0])
    q = statistics.quantiles(values, n=4)
    return (q[0], q[2])


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=30)
    parser.add_argument("--warmup", type=int, default=3)
    parser.add_argument("--json", dest="json_path")
    parser.add_argument("commands", nargs="+")
    args = parser.parse_args()

    argvs = [resolve(c) for c in args.commands]
    n = len(argvs)
    times = [[] for _ in argvs]
    null_fd = os.open(os.devnull, os.O_WRONLY)
    run = spawner(null_fd)
    for argv in argvs:
        for _ in range(args.warmup):
            run(argv)
    for r in range(args.rounds):
        for k in range(n):
            i = (r + k) % n
            times[i].append(run(argvs[i]))
    os.close(null_fd)

    medians = [statistics.median(t) for t in times]
    minimums = [min(t) for t in times]
    paired = [[mine / first for mine, first in zip(t, times[0])] for t in times]
    ratios = [statistics.median(p) for p in paired]
    spreads = [quartiles(p) for p in paired]
    print("| Command | Median [ms] | Min [ms] | Ratio to the first (quartiles) |")
    print("|:---|---:|---:|---:|")
    for i, command in enumerate(args.commands):
        ratio = "" if i == 0 else f"{ratios[i]:.2f}x ({spreads[i][0]:.2f}-{spreads[i][1]:.2f})"
        print(f"| `{command}` | {medians[i]:.1f} | {minimums[i]:.1f} | {ratio} |")
    if args.json_path:
        with open(args.json_path, "w", encoding="utf-8") as out:
            json.dump({"commands": args.commands, "medians_ms": medians, "minimums_ms": minimums,
                       "ratios": ratios, "ratio_quartiles": spreads}, out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
