"""Threads take turns at detect()'s work.

Nearly all of that work is Python code, which runs under the interpreter
lock whatever sable does. Left to the interpreter lock alone, threads that
detect at once hand that lock to each other at every step that lets go of it
(each rating by the core, each read of a file), and every such handoff wakes
a thread on another processor: with several threads, each of them then runs
slower than one thread alone. A thread therefore runs its call's steps while
holding its turn, and the others wait for the turn, asleep, instead of
competing for the interpreter lock; the core's ratings still run without the
interpreter lock, beside any other Python code of the program.

The turn is a re-entrant lock used directly as a context manager: a signal
handler that detects while its thread holds the turn does not wait for
itself, and no Python code runs between taking the lock and entering the
block, where an interrupt could leave it taken.
"""

from __future__ import annotations

import os
import threading

TURNS = threading.RLock()

# In a child process only the forking thread lives on: a turn that another
# thread held at the fork is nobody's.
if hasattr(os, "register_at_fork") and hasattr(TURNS, "_at_fork_reinit"):
    os.register_at_fork(after_in_child=TURNS._at_fork_reinit)
