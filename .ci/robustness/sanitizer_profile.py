"""pytest plugin for the sanitizer runs (loaded with -p sanitizer_profile).

Registers a hypothesis profile "sanitizer" with fewer examples, unless the
test suite registers one of its own (tests/conftest.py is imported after this
plugin, so its registration replaces this one). The scripts select it with
HYPOTHESIS_PROFILE=sanitizer. SANITIZER_MAX_EXAMPLES sets the count.
"""

import os

from hypothesis import HealthCheck, settings

settings.register_profile(
    "sanitizer",
    deadline=None,
    suppress_health_check=list(HealthCheck),
    max_examples=int(os.environ.get("SANITIZER_MAX_EXAMPLES", "25")),
    derandomize=True,
)


def _import_numpy_outside_leak_check():
    """numpy's extension leaves a few objects of its import step unreleased
    at exit (tuples and floats made in its module initialisation). Under
    LeakSanitizer, import it once here with leak checking disabled for this
    thread, so that exactly those allocations are exempt; nothing of
    _sable_core is imported or allocated in that window. A suppression could
    not name numpy's functions: the interpreter is built without frame
    pointers, so the fast unwinder stops before reaching them."""
    import ctypes

    try:
        process = ctypes.CDLL(None)
        disable, enable = process.__lsan_disable, process.__lsan_enable
    except (OSError, AttributeError):
        return  # no LeakSanitizer in this process
    if "_sable_core" in __import__("sys").modules:
        return
    disable()
    try:
        import numpy  # noqa: F401
    except ImportError:
        pass
    finally:
        enable()


_import_numpy_outside_leak_check()


def _no_leak_check_in_children():
    """The interpreters that tests start (the sable command, detect_files'
    callers, forked children) run without the exit-time leak check; this
    process keeps it, and every call of the modules that a child makes is
    also made in this process by some test. Under CI's load, LeakSanitizer's
    tracer died at a child's exit now and then ("Tracer caught signal 11",
    two children of several hundred), and its fatal error makes the child
    exit with status 1. The options were read when this process started, so
    the change reaches only the children."""
    options = os.environ.get("ASAN_OPTIONS")
    if options is not None and "detect_leaks=1" in options:
        os.environ["ASAN_OPTIONS"] = options.replace("detect_leaks=1", "detect_leaks=0")


_no_leak_check_in_children()
