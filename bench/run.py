#!/usr/bin/env python3
"""Benchmark of _sable_core against the obvious Python/numpy way of getting
the same answer, measured side by side in one process.

    python bench/run.py             full run: 1 KiB, 64 KiB, 1 MiB, 16 MiB
    python bench/run.py --quick     1 MiB only, fewer repeats
    python bench/run.py --sizes 4K,1M --json out.json
    python bench/run.py --callgrind instruction counts under valgrind
    python bench/run.py --smoke     every row once on tiny inputs, no figures

Every ratio is baseline time / module time (> 1: the module is faster). Each
figure is the best of several repeats; each repeat runs enough calls to last
at least ~20 ms. Nothing here asserts: targets are reported as PASS / MISS.
The rows live in the bench_* modules, one per subject; GROUPS below lists
them in the order they run.
"""

import argparse
import json
import os
import platform
import sys
import time

import bench_bytes
import bench_calls
import bench_detect
import bench_engine
import bench_model
import bench_threads
import callgrind
from inputs import KiB, MiB, fmt_size, parse_size
from kernel_path import KernelPath
from modules import SC_ERROR, np, sc
from table import ROWS, broken_rows, fmt_row_size, summary
from timing import Plan

DEFAULT_SIZES = [1 * KiB, 64 * KiB, 1 * MiB, 16 * MiB]

# --only name: the functions printing that group's rows, each given the
# Plan, in the order the groups run.
GROUPS = {
    "memory": [bench_bytes.memory],
    "utf8": [bench_bytes.utf8_check],
    "cont": [bench_bytes.continuation, bench_bytes.continuation_vs_check],
    "align": [bench_bytes.alignment],
    "hist": [bench_bytes.histogram],
    "ratios": [bench_bytes.ratios],
    "null": [bench_bytes.null_pattern],
    "call": [bench_calls.call_cost],
    "model": [bench_model.model],
    "shipped": [bench_model.shipped],
    "threads": [bench_threads.threads, bench_threads.thread_reference, bench_threads.engine_threads],
    "detect": [bench_detect.detect_rows],
    "engine": [bench_engine.engine_rows],
}

# --smoke: tiny inputs and repeats of 0.1 ms, so that every row runs in seconds.
SMOKE = dict(sizes=[1 * KiB], repeats=1, min_ns=100_000, model_chars=2_000, thread_chars=20_000)


def cpu_flags():
    flags = set()
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("flags"):
                    flags = set(line.split(":", 1)[1].split())
                    break
    except OSError:
        pass
    return flags


def machine_info(plan, kernel_path, smoke):
    flags = cpu_flags()
    try:
        affinity = len(os.sched_getaffinity(0))
    except AttributeError:
        affinity = None
    path, reason = kernel_path.name()
    info = dict(
        python=sys.version.split()[0],
        platform=platform.platform(),
        cpu_count=os.cpu_count(),
        cpus_usable=affinity,
        avx2="avx2" in flags,
        avx512bw="avx512bw" in flags,
        kernel_path=path,
        kernel_path_unknown_because=reason,
        numpy=getattr(np, "__version__", None),
        module=getattr(sc, "__file__", None) if sc else None,
        module_error=SC_ERROR,
        sizes=[fmt_size(s) for s in plan.sizes],
        repeats=plan.repeats,
        min_repeat_ms=plan.min_ns / 1e6,
    )
    print("_sable_core benchmark (ratio = baseline time / module time; > 1: module faster)")
    print(f"python {info['python']}  numpy {info['numpy']}  {info['platform']}")
    print(f"cores: os.cpu_count()={info['cpu_count']}  usable={affinity}")
    print(f"cpu flags: avx2={'yes' if info['avx2'] else 'no'}  "
          f"avx512bw={'yes' if info['avx512bw'] else 'no'}  "
          f"kernel path: {path}" + (f" ({reason})" if reason else " (bench/kernel_path.cpp)"))
    print(f"module: {info['module'] or 'NOT IMPORTABLE: ' + str(SC_ERROR)}")
    print(f"sizes: {', '.join(info['sizes'])}  repeats: best of {plan.repeats}, "
          f">= {info['min_repeat_ms']:g} ms each")
    if smoke:
        print("smoke run: every row once on tiny inputs; its figures and verdicts mean nothing")
    return info


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--quick", action="store_true", help="1 MiB only, fewer repeats")
    ap.add_argument("--sizes", help="comma-separated sizes, e.g. 1K,64K,1M,16M")
    ap.add_argument("--repeats", type=int, help="repeats per measurement (best is kept)")
    ap.add_argument("--json", metavar="FILE", help="write all results as JSON")
    ap.add_argument("--callgrind", action="store_true",
                    help="also count instructions per call under valgrind")
    ap.add_argument("--only", help="comma-separated groups: " + ",".join(GROUPS))
    ap.add_argument("--smoke", action="store_true",
                    help="run every row once on tiny inputs (figures mean nothing) and "
                         "every callgrind workload without valgrind; exit 1 if any fails")
    ap.add_argument("--baseline-python", action="append", default=[], metavar="[LABEL=]PATH",
                    help="engine group: the interpreter of a venv with a baseline sable "
                         "(bench/baseline.sh makes one; repeatable)")
    ap.add_argument("--build-dir", help="where to build bench/kernel_path.cpp "
                                        "(default: a directory under the system's temp dir)")
    args = ap.parse_args(argv)

    if args.smoke:
        plan = Plan(**SMOKE)
    else:
        plan = Plan(sizes=list(DEFAULT_SIZES), repeats=7)
        if args.quick:
            plan.sizes, plan.repeats = [1 * MiB], 3
    if args.sizes:
        plan.sizes = [parse_size(s) for s in args.sizes.split(",") if s.strip()]
    if args.repeats:
        plan.repeats = args.repeats
    groups = args.only.split(",") if args.only else list(GROUPS)
    unknown = [g for g in groups if g not in GROUPS]
    if unknown:
        ap.error(f"unknown group(s) {','.join(unknown)}; choose from {','.join(GROUPS)}")

    bench_engine.BASELINES.extend(bench_engine.parse_baseline(b) for b in args.baseline_python)
    kernel_path = KernelPath(args.build_dir)
    info = machine_info(plan, kernel_path, args.smoke)
    t_start = time.perf_counter()
    for name, functions in GROUPS.items():
        if name in groups:
            for function in functions:
                function(plan)
    summary()
    cg_rows = []
    cg_failed = 0
    if args.callgrind or args.smoke:
        cg_failed = callgrind.run(cg_rows, sc is not None, kernel_path, counted=args.callgrind)
    print(f"\ntotal time {time.perf_counter() - t_start:.1f} s")
    if args.json:
        with open(args.json, "w") as f:
            json.dump(dict(machine=info, rows=ROWS, callgrind=cg_rows), f, indent=1)
        print(f"wrote {args.json}")
    if args.smoke:
        return smoke_verdict(info, cg_failed)
    return 0


def smoke_verdict(info, cg_failed):
    """Exit status of a smoke run: 0 when the module, numpy and the kernel
    path were all found and every row and callgrind workload ran."""
    problems = [f"row {r['kernel']} [{r['input']}, {fmt_row_size(r['size'])}]: {what}"
                for r, what in broken_rows()]
    if info["module_error"]:
        problems.append(f"module not importable: {info['module_error']}")
    if info["numpy"] is None:
        problems.append("numpy not importable")
    if info["kernel_path"] == "unknown":
        problems.append(f"kernel path unknown: {info['kernel_path_unknown_because']}")
    if cg_failed:
        problems.append(f"{cg_failed} callgrind workload(s) failed")
    print(f"\nsmoke run: {len(ROWS)} rows")
    for p in problems:
        print(f"  FAILED {p}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
