"""Instructions per call under valgrind's callgrind, steady where times are
not: each workload runs in its own interpreter with n1 and with n2 calls,
and the difference of the two counts over n2 - n1 cancels the setup.

Run as a script, this file is that worker: it sets up one workload and
makes its calls, importing only what the workload needs, so that the count
of its setup does not vary from run to run.
"""

import gc
import json
import os
import sys

from inputs import KiB, classify, fmt_size, lang_corpus, make_input, model_inputs, reference_model
from timing import make_loop

WORKLOADS = [
    # name, input kind, size, module stmt, baseline stmt, baseline label
    ("utf8_check", "ascii", 64 * KiB, "sc.utf8_check(d)", "bytes.isascii(d)", "bytes.isascii()"),
    ("utf8_check", "cyrillic", 64 * KiB, "sc.utf8_check(d)", "bytes.decode(d)", "bytes.decode('utf-8')"),
    ("utf8_continuation_score", "cyrillic", 64 * KiB, "sc.utf8_continuation_score(d)",
     "d.decode('utf-8', 'replace')", "decode('utf-8','replace')"),
    ("byte_histogram", "random", 64 * KiB, "sc.byte_histogram(d)",
     "np.bincount(np.frombuffer(d, np.uint8), minlength=256)", "numpy.bincount"),
    ("high_byte_ratio", "random", 64 * KiB, "sc.high_byte_ratio(d)",
     "np.count_nonzero(np.frombuffer(d, np.uint8) >= 128) / len(d)", "count_nonzero(a>=0x80)"),
    ("cp1252_zone_ratio", "random", 64 * KiB, "sc.cp1252_zone_ratio(d)",
     "a = np.frombuffer(d, np.uint8); np.count_nonzero((a >= 128) & (a <= 159)) / len(d)",
     "count_nonzero(zone)"),
    ("null_byte_ratio", "random", 64 * KiB, "sc.null_byte_ratio(d)", "d.count(0) / len(d)",
     "bytes.count(0)/len"),
    ("detect_null_pattern", "utf16-le", 64 * KiB, "sc.detect_null_pattern(d)",
     "d512.count(0)", "bytes.count on 512 B"),
    ("call (5 bytes)", "hello", 5, "sc.utf8_check(d)", "d.decode()", "b'hello'.decode()"),
    ("NgramModel.score", "latin-10k", 0, "m.score(t, 0.0, 0.0)", "m.score(t, 0.0, 0.0)",
     "pure Python score"),
    ("NgramModel.quality", "latin-10k", 0, "m.quality(t, l, classify)",
     "m.quality(t, l, classify)", "pure Python quality"),
    ("bytes.__eq__ (reference)", "random", 64 * KiB, None, "d == e", "memcmp of 2 buffers"),
]


def workload_input(kind, size):
    if kind == "hello":
        return b"hello"
    if kind == "utf16-le":
        return (make_input("ascii", size).decode("ascii")).encode("utf-16-le")[:size]
    if kind == "latin-10k":
        return lang_corpus("latin", 10_000, "bench").encode("utf-8")
    return make_input(kind, size)


def worker(job_path):
    """Runs inside valgrind: set up one workload and call it n times."""
    with open(job_path) as f:
        job = json.load(f)
    with open(job["input"], "rb") as f:
        d = f.read()
    ns = {"d": d, "e": bytes(bytearray(d)), "d512": d[:512], "classify": classify}
    stmt = job["stmt"]
    if "np." in stmt:
        import numpy
        ns["np"] = numpy
    if job["side"] == "module":
        import _sable_core
        ns["sc"] = _sable_core
    if job["model"]:
        letters, pairs = model_inputs("latin")
        t = d.decode("utf-8")
        ns["t"], ns["l"] = t, t.lower()
        if job["side"] == "module":
            ns["m"] = ns["sc"].NgramModel(letters, pairs)
        else:
            ns["m"] = reference_model()(letters, pairs)
        exec(stmt, ns)  # warm the classification cache before counting
    gc.disable()
    loop = make_loop(stmt.replace("; ", "\n        "), sorted(ns))
    loop(job["n"], *[ns[k] for k in sorted(ns)])


def _count(job, tmpdir, tag, counted):
    """Instructions of one worker run, or None when not counted."""
    import subprocess

    job_path = os.path.join(tmpdir, tag + ".json")
    out_path = os.path.join(tmpdir, tag + ".out")
    with open(job_path, "w") as f:
        json.dump(job, f)
    # Fixed hash seed and a single OpenBLAS thread: idle pool threads would
    # add a varying number of instructions to every run.
    env = dict(os.environ, PYTHONHASHSEED="0", OPENBLAS_NUM_THREADS="1")
    cmd = [sys.executable, os.path.abspath(__file__), job_path]
    if counted:
        cmd = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out_path}", *cmd]
    p = subprocess.run(cmd, env=env, capture_output=True, text=True)
    if not counted:
        if p.returncode != 0:
            raise RuntimeError(f"worker failed ({p.returncode}): {p.stderr[-800:]}")
        return None
    total = None
    for line in p.stderr.splitlines():
        if "Collected :" in line:
            total = int(line.split("Collected :")[1].split()[0])
    if total is None:
        raise RuntimeError(f"callgrind failed ({p.returncode}): {p.stderr[-800:]}")
    return total


def run(json_rows, have_module, kernel_path, counted=True):
    """Print the callgrind table and append its rows to json_rows; with
    counted false, run every worker without valgrind, to show that each
    workload runs. Returns how many workload sides failed."""
    import shutil
    import tempfile
    from concurrent.futures import ThreadPoolExecutor

    if counted and shutil.which("valgrind") is None:
        print("valgrind not found: install it (apt-get install valgrind)")
        return 0
    print()
    if counted:
        print("== callgrind: instructions per call (difference of two runs with n1 and n2 calls)")
        path, reason = kernel_path.name(prefix=("valgrind", "--tool=none", "-q"))
        print(f"   kernel path on valgrind's CPU: {path}" + (f" ({reason})" if reason else ""))
    else:
        print("== callgrind workloads, run without valgrind (counts not taken)")
    counts = {}
    tmpdir = tempfile.mkdtemp(prefix="sable-bench-cg-")
    jobs = []
    for i, (name, kind, size, mstmt, bstmt, blabel) in enumerate(WORKLOADS):
        data = workload_input(kind, size)
        inp = os.path.join(tmpdir, f"in{i}.bin")
        with open(inp, "wb") as f:
            f.write(data)
        model = name.startswith("NgramModel")
        counts[i] = (1, 5) if model else (2, 22)
        for side, stmt in (("module", mstmt), ("baseline", bstmt)):
            if stmt is None or (side == "module" and not have_module):
                continue
            for n in counts[i]:
                job = dict(input=inp, stmt=stmt, side=side, n=n, model=model)
                jobs.append(((i, side, n), job))
    workers = max(1, min(len(jobs), (os.cpu_count() or 2)))
    results = {}
    with ThreadPoolExecutor(workers) as ex:
        futs = {key: ex.submit(_count, job, tmpdir, f"{key[0]}-{key[1]}-{key[2]}", counted)
                for key, job in jobs}
        for key, fut in futs.items():
            try:
                results[key] = fut.result()
            except Exception as exc:
                results[key] = exc
    shutil.rmtree(tmpdir, ignore_errors=True)

    cols = [("workload", 26), ("input", 10), ("size", 8), ("module Ir/call", 15),
            ("baseline", 28), ("base Ir/call", 14), ("ratio", 9)]
    print("  ".join(n.ljust(w) for n, w in cols))
    print("  ".join("-" * w for _, w in cols))

    failed = 0

    def per_call(i, side):
        nonlocal failed
        n1, n2 = counts[i]
        a, b = results.get((i, side, n1)), results.get((i, side, n2))
        if isinstance(a, int) and isinstance(b, int):
            return (b - a) / (n2 - n1)
        err = a if isinstance(a, Exception) else b
        if isinstance(err, Exception):
            failed += 1
            print(f"   {WORKLOADS[i][0]} {side}: {str(err).strip()[:300]}")
        return None

    def cell(i, side, ir):
        if ir is not None:
            return f"{ir:,.0f}"
        ran = not counted and all((i, side, n) in results and results[(i, side, n)] is None
                                  for n in counts[i])
        return "ran" if ran else "n/a"

    for i, (name, kind, size, mstmt, bstmt, blabel) in enumerate(WORKLOADS):
        m = per_call(i, "module") if mstmt else None
        b = per_call(i, "baseline")
        ratio = (b / m) if (m and b) else None
        cells = [name, kind, fmt_size(size) if size else "10k ch", cell(i, "module", m) if mstmt else "n/a",
                 blabel, cell(i, "baseline", b), "n/a" if ratio is None else f"{ratio:.2f}x"]
        print("  ".join(str(c).ljust(w) for c, (_, w) in zip(cells, cols)).rstrip())
        json_rows.append(dict(group="callgrind", kernel=name, input=kind, size=size,
                              module_ir=m, baseline=blabel, baseline_ir=b, ratio=ratio))
    return failed


if __name__ == "__main__":
    worker(sys.argv[1])
