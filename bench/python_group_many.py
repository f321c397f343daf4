#!/usr/bin/env python3
"""Spells per second through korvel.Grouper.group_many against `korvel group`
on the same file of requests, run in turn several times (see bench/README.md).

    bench/python_group_many.py --build build-rel --spells 100000 --jobs 1 4

Writes a national workload with the build's korvel_workload, then for each
thread count alternates the command (output to /dev/null) and the package
(every answer decoded into a dict), and prints the range of each and of their
ratio. It also times, in the same rounds, what the Python side does besides
the plug-in call (encoding the request, decoding the answer) alone, which
bounds group_many: that work holds the interpreter lock.
"""

from __future__ import annotations

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(SOURCE / "python"))

import korvel  # noqa: E402


def command_rate(build: Path, data: Path, requests: Path, jobs: int, count: int) -> float:
    started = time.perf_counter()
    subprocess.run(
        [str(build / "korvel"), "group", "--quiet", "--jobs", str(jobs), "--data", str(data),
         "--key-file", str(data / "data-file.key"), "-o", "/dev/null", str(requests)],
        check=True, stderr=subprocess.DEVNULL,
    )
    return count / (time.perf_counter() - started)


def package_rate(grouper: korvel.Grouper, lines: list[str], jobs: int) -> float:
    started = time.perf_counter()
    for _ in grouper.group_many(lines, jobs=jobs):
        pass
    return len(lines) / (time.perf_counter() - started)


def python_side_rate(lines: list[str], answers: list[bytes]) -> float:
    """Encoding each request and decoding each answer, with no plug-in call."""
    started = time.perf_counter()
    for line, answer in zip(lines, answers):
        line.encode("utf-8")
        json.loads(answer.decode("utf-8", "surrogateescape"))
    return len(lines) / (time.perf_counter() - started)


def spread(values: list[float]) -> str:
    return f"{min(values):,.0f} to {max(values):,.0f}"


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", type=Path, default=SOURCE / "build-rel", help="build directory (a Release build)")
    parser.add_argument("--spells", type=int, default=100_000)
    parser.add_argument("--jobs", type=int, nargs="+", default=[1, 4])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--layout", choices=["national", "heavy"], default="national")
    arguments = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="korvel-python-bench-") as scratch:
        data = Path(scratch)
        subprocess.run(
            [str(arguments.build / "korvel_workload"), "--out", str(data), "--spells", str(arguments.spells),
             "--layout", arguments.layout],
            check=True, capture_output=True,
        )
        requests = data / "requests.jsonl"
        lines = requests.read_text().splitlines()
        grouper = korvel.Grouper(data, key_file=data / "data-file.key", library=arguments.build / "libkorvel.so.1")
        answers = [grouper._answer(line.encode()) for line in lines]
        print(f"{len(lines)} {arguments.layout} APC spells, {arguments.rounds} rounds each, in turn")
        for jobs in arguments.jobs:
            command, package, side = [], [], []
            for _ in range(arguments.rounds):
                command.append(command_rate(arguments.build, data, requests, jobs, len(lines)))
                package.append(package_rate(grouper, lines, jobs))
                side.append(python_side_rate(lines, answers))
            ratios = [c / p for c, p in zip(command, package)]
            print(f"jobs {jobs}: korvel group {spread(command)} spells/s; group_many {spread(package)} spells/s; "
                  f"command / package {min(ratios):.2f} to {max(ratios):.2f}; "
                  f"Python side alone {spread(side)} spells/s")
        grouper.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
