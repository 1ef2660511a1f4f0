"""The codecs of the Python reference decision (reference_decision.py): sable's
own table of the codecs it detects (sable/_codecs.py, which the engine's
generated tables follow too) and the byte tables of the single-byte codecs,
which only the reference decision uses."""

from __future__ import annotations

import threading
from typing import NamedTuple

from sable._codecs import (
    BALTIC,
    CENTRAL,
    CYRILLIC,
    ISO2022,
    LEGACY,
    MULTI_BYTE,
    NON_LATIN,
    SINGLE_BYTE,
    WEST,
    Codec,
)

__all__ = ["BALTIC", "CENTRAL", "CYRILLIC", "ISO2022", "LEGACY", "MULTI_BYTE", "NON_LATIN",
           "SINGLE_BYTE", "WEST", "ByteTables", "Codec", "byte_tables"]



class ByteTables(NamedTuple):
    chars: dict[str, str]                 # codec -> its 256 characters (U+FFFD: undefined)
    impossible: dict[str, frozenset[int]] # codec -> high bytes that cannot be in its text


_tables: ByteTables | None = None
_lock = threading.Lock()


def byte_tables() -> ByteTables:
    """The decoding table of every single-byte codec, built on first use."""
    global _tables
    tables = _tables
    if tables is None:
        with _lock:
            if _tables is None:
                chars = {}
                impossible = {}
                for codec in SINGLE_BYTE:
                    table = bytes(range(256)).decode(codec.name, errors="replace")
                    chars[codec.name] = table
                    # Undefined bytes and C1 controls never occur in real text.
                    impossible[codec.name] = frozenset(
                        b for b in range(128, 256)
                        if table[b] == "\ufffd" or 0x80 <= ord(table[b]) <= 0x9F)
                _tables = ByteTables(chars, impossible)
            tables = _tables
    assert tables is not None
    return tables
