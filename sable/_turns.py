"""Threads take turns at detect()'s work, and a fork takes one too.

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

Locks and fork
--------------
TURNS is the only lock in sable, and it guards everything that sable builds
on first need and keeps: the language models and their index (_models), the
decoding tables of the single-byte codecs (_codecs), the punctuation sets and
the memos of the decision (_detect), and the codec modules that the first
decoding with a codec imports. Each of them is built, and each memo
written, while its thread holds the turn, and is published by one assignment
once it is whole.

A child process has only the thread that called fork(). Had another thread
held the turn at that moment, the child would wait for it for ever, with a
model half-loaded or a codec module half-imported. So a fork takes the turn
first (os.register_at_fork: `before` acquires it in the forking thread, and
both `after_in_parent` and `after_in_child` release it): the fork waits until
any detect() step of another thread ends, and the child starts with the turn
free, each of those things whole or not begun, and nothing of sable to reset.
The forking thread may already hold the turn (a signal handler that forks
during detect()): the lock is re-entrant, and that thread goes on in the
child with the count it had.

The price is that a fork waits for a step of detect() in another thread: for
the models' first load (about half a second), or for a regular file's read
(a stream's read() that waits for the forking thread would never end).
Processes started by spawn, by a fork server or by subprocess run no such
handler and do not wait.

The native engine (sable._native) takes no lock at all: it maps its model
file on first use and publishes the mapping by one assignment, so a child
forked meanwhile finds it mapped or maps it itself.

What sable cannot make whole for a child is Python's own import of a module
that another thread is importing at the fork (a codec module that a decode
outside detect() pulls in, say): import what a child needs before starting
threads, or start children without fork (detect_files does, from a process
with threads).

detect_files' worker processes never start threads, so their own forks do
not wait.
"""

from __future__ import annotations

import os
import threading

TURNS = threading.RLock()

# Whether the forking thread took the turn in _before_fork: an interrupt may
# end that wait (the handler's exception is then only reported), and a turn
# not taken must not be released.
_forking = threading.local()


def _before_fork() -> None:
    _forking.held = False
    TURNS.acquire()
    _forking.held = True


def _after_fork() -> None:
    if getattr(_forking, "held", False):
        _forking.held = False
        TURNS.release()


if hasattr(os, "register_at_fork"):
    os.register_at_fork(before=_before_fork, after_in_parent=_after_fork,
                        after_in_child=_after_fork)
