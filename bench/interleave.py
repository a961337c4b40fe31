#!/usr/bin/env python3
"""Times commands in turn, round after round, and reports each one's median.

On a machine whose speed drifts within a minute, commands timed one after
the other (all runs of the first, then all of the second) meet different
speeds; run in turn, every command meets the same drift.

  bench/interleave.py [--rounds N] [--warmup N] [--json FILE] COMMAND...

Each COMMAND is one string, split as a shell would split it (no shell
runs it); its output goes to /dev/null. Prints a Markdown table of medians
and minimums in milliseconds; --json also writes {"commands": [...],
"medians_ms": [...], "minimums_ms": [...]}.
"""

import argparse
import json
import os
import shlex
import statistics
import subprocess
import sys
import time


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=30)
    parser.add_argument("--warmup", type=int, default=3)
    parser.add_argument("--json", dest="json_path")
    parser.add_argument("commands", nargs="+")
    args = parser.parse_args()

    argvs = [shlex.split(c) for c in args.commands]
    times = [[] for _ in argvs]
    with open(os.devnull, "wb") as null:
        def run(argv):
            started = time.perf_counter()
            subprocess.run(argv, stdout=null, stderr=null, check=False)
            return (time.perf_counter() - started) * 1000

        for argv in argvs:
            for _ in range(args.warmup):
                run(argv)
        for _ in range(args.rounds):
            for i, argv in enumerate(argvs):
                times[i].append(run(argv))

    medians = [statistics.median(t) for t in times]
    minimums = [min(t) for t in times]
    print("| Command | Median [ms] | Min [ms] |")
    print("|:---|---:|---:|")
    for command, median, minimum in zip(args.commands, medians, minimums):
        print(f"| `{command}` | {median:.1f} | {minimum:.1f} |")
    if args.json_path:
        with open(args.json_path, "w", encoding="utf-8") as out:
            json.dump({"commands": args.commands, "medians_ms": medians, "minimums_ms": minimums}, out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
