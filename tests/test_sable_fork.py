"""sable in forked children: a fork at any moment of another thread's first
detect() gives a child that detects (each case in its own interpreter, with a
timeout, since the fault is a child that waits for ever)."""

import os
import signal
import subprocess
import sys
import textwrap
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest

import sable

pytestmark = pytest.mark.skipif(not hasattr(os, "fork"), reason="no os.fork on this system")

SOURCE = str(Path(sable.__file__).resolve().parent.parent)

# The first detect() of a process loads the models, builds the single-byte
# codecs' tables and imports codec modules (the CJK ones among them): the
# thread detects these in turn while the other thread forks.
FORK_DURING_FIRST_DETECT = textwrap.dedent("""
    import os, sys, threading, time, warnings
    import sable

    # 3.12+: fork() in a process with threads is deprecated (the reason for
    # this test); the warning is not what it checks.
    warnings.simplefilter("ignore", DeprecationWarning)
    delay, forker = float(sys.argv[1]), sys.argv[2]
    CASES = [
        ("Grüße aus Köln, wir haben schönes Wetter und viel Zeit.", "cp1252"),
        ("Все счастливые семьи похожи друг на друга, каждая несчастливая семья несчастлива по-своему.", "koi8-r"),
        ("吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。", "euc_jp"),
        ("Zażółć gęślą jaźń, a potem jeszcze raz i jeszcze raz.", "cp1250"),
    ]

    # Encoded before any thread starts: an import that the test itself made
    # in a thread at the fork would hang the child in Python's import system.
    DATA = [text.encode(codec) for text, codec in CASES]

    def detect_all():
        return [sable.detect(data).encoding for data in DATA]

    def fork_and_check():
        time.sleep(delay)
        pid = os.fork()
        if pid == 0:
            # Whatever the other thread was doing, the child detects alone.
            os._exit(0 if detect_all() == [codec for _, codec in CASES] else 3)
        _, status = os.waitpid(pid, 0)
        return os.waitstatus_to_exitcode(status)

    if forker == "main":
        worker = threading.Thread(target=detect_all)
        worker.start()
        code = fork_and_check()
        worker.join()
    else:
        codes = []
        forking = threading.Thread(target=lambda: codes.append(fork_and_check()))
        forking.start()
        detect_all()
        forking.join()
        code = codes[0]
    sys.exit(code)
""")


def run_child(args, timeout=120, **kwargs):
    """Run a child interpreter in a session of its own; on a timeout the
    whole session (the forked grandchild with it) is killed."""
    env = dict(os.environ, PYTHONPATH=SOURCE)
    proc = subprocess.Popen([sys.executable, *args], env=env, start_new_session=True,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kwargs)
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.communicate()
        raise
    return proc.returncode, out, err


# Ten forks, spread over the half second or so that a first detect() takes;
# every other one from a thread of its own, while the main thread detects.
FORKS = [(0.05 * i, "main" if i % 2 == 0 else "thread") for i in range(10)]


def test_a_fork_during_the_first_detect_gives_a_child_that_detects():
    with ThreadPoolExecutor(max_workers=3) as pool:
        runs = list(pool.map(lambda case: run_child(["-c", FORK_DURING_FIRST_DETECT,
                                                     str(case[0]), case[1]]), FORKS))
    assert [(code, err.decode()) for code, _out, err in runs] == [(0, "")] * len(FORKS)


def test_a_fork_from_a_signal_handler_during_detect_gives_a_child_that_detects():
    # The forking thread is inside detect() itself: the child goes on from
    # there, finishes that detect() and detects again.
    code = textwrap.dedent("""
        import os, signal, sys, sable
        text = "Все счастливые семьи похожи друг на друга.".encode("koi8-r")
        children = []
        signal.signal(signal.SIGALRM, lambda signum, frame: children.append(os.fork()))
        # Once, during the first detect() (the models' load takes longer).
        signal.setitimer(signal.ITIMER_REAL, 0.05)
        while not children:
            sable.detect(text)
        again = sable.detect(text)
        if children[0] == 0:
            os._exit(0 if again.encoding == "koi8-r" else 3)
        _, status = os.waitpid(children[0], 0)
        sys.exit(os.waitstatus_to_exitcode(status))
    """)
    returncode, _out, err = run_child(["-c", code], timeout=60)
    assert (returncode, err.decode()) == (0, "")
