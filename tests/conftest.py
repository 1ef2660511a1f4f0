import os
import signal

from hypothesis import HealthCheck, settings

# Shared machines are noisy: no per-example deadline anywhere.
settings.register_profile(
    "ci",
    deadline=None,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large],
)
# The suite on an emulated CPU (.ci/cross.sh), some twenty times slower.
settings.register_profile(
    "emulated",
    parent=settings.get_profile("ci"),
    max_examples=10,
)
settings.register_profile(
    "thorough",
    parent=settings.get_profile("ci"),
    max_examples=2000,
)
settings.load_profile(os.environ.get("HYPOTHESIS_PROFILE", "ci"))

# `python -m pytest tests` from the repository root imports sable from the
# checkout, which holds no compiled sable._engine; sable._native then takes the
# one installed beside the installed sable. Importing it here lets every test
# import sable._engine as from an installed sable.
try:
    import sable._native  # noqa: F401
except ImportError:
    pass

# The children that tests start (the sable command, detect_files' callers)
# are sent Ctrl-C, SIGHUP and SIGTERM as a terminal or a supervisor would send
# them. A runner may have started the suite with some of them ignored (a
# background job of a script ignores SIGINT, nohup SIGHUP), and an ignored
# signal stays ignored across exec: the suite gives its children the default
# dispositions instead.
for _name, _handler in (("SIGINT", signal.default_int_handler), ("SIGHUP", signal.SIG_DFL),
                        ("SIGTERM", signal.SIG_DFL), ("SIGQUIT", signal.SIG_DFL)):
    if hasattr(signal, _name):
        signal.signal(getattr(signal, _name), _handler)
