import os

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
