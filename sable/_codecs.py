"""The codecs that sable detects and the languages each one serves: the one
table of them, which the hints check names against and from which
tools/gen_decide_tables.py generates the engine's own list."""

from __future__ import annotations

from collections import namedtuple

TYPE_CHECKING = False  # typing's, without importing typing (type checkers know the name)

WEST = ("en", "fr", "de", "es", "it", "pt", "nl", "da", "sv", "nb", "fi", "is",
        "ca", "id", "ms")
CENTRAL = ("cs", "pl", "sk", "sl", "hu", "hr", "ro", "de")
BALTIC = ("lt", "lv", "et")
CYRILLIC = ("ru", "uk", "bg", "be", "sr", "mk")


if TYPE_CHECKING:
    from typing import NamedTuple

    class Codec(NamedTuple):
        name: str                    # Python's canonical name (codecs.lookup(name).name)
        models: tuple[str, ...]      # ids of the language models it serves
        single_byte: bool
else:
    # The same tuple from collections: typing's NamedTuple would make the
    # first hint pay for an import of typing.
    Codec = namedtuple("Codec", ("name", "models", "single_byte"))


# Legacy codecs, in order of preference: when several decode a sample to the
# same text, the first of them is the answer (the commoner or wider one).
LEGACY = (
    Codec("cp1252", WEST + ("et",), True),
    Codec("iso8859-1", WEST, True),
    Codec("iso8859-15", WEST + ("et",), True),
    Codec("cp1250", CENTRAL, True),
    Codec("iso8859-2", CENTRAL, True),
    Codec("cp1251", CYRILLIC, True),
    Codec("koi8-r", ("ru", "bg"), True),
    Codec("koi8-u", ("uk", "ru"), True),
    Codec("iso8859-5", CYRILLIC, True),
    Codec("cp866", ("ru", "bg"), True),
    Codec("mac-cyrillic", CYRILLIC, True),
    Codec("cp1253", ("el",), True),
    Codec("iso8859-7", ("el",), True),
    Codec("cp1254", ("tr",), True),
    Codec("iso8859-9", ("tr",), True),
    Codec("cp1257", BALTIC, True),
    Codec("iso8859-13", BALTIC, True),
    Codec("iso8859-4", BALTIC, True),
    Codec("cp1255", ("he",), True),
    Codec("iso8859-8", ("he",), True),
    Codec("cp1256", ("ar", "fa"), True),
    Codec("iso8859-6", ("ar",), True),
    Codec("cp874", ("th",), True),
    Codec("tis-620", ("th",), True),
    Codec("cp1258", ("vi",), True),
    Codec("cp850", WEST, True),
    Codec("cp437", WEST, True),
    Codec("mac-roman", WEST, True),
    Codec("gb18030", ("zh-hans",), False),
    Codec("gbk", ("zh-hans",), False),
    Codec("gb2312", ("zh-hans",), False),
    Codec("big5", ("zh-hant",), False),
    Codec("cp950", ("zh-hant",), False),
    Codec("cp932", ("ja",), False),
    Codec("shift_jis", ("ja",), False),
    Codec("euc_jp", ("ja",), False),
    Codec("cp949", ("ko",), False),
    Codec("euc_kr", ("ko",), False),
)

# Single-byte codecs whose high bytes are letters of another script than
# Latin: a text whose high bytes sit beside ASCII letters is not in them.
NON_LATIN = frozenset({
    "cp1251", "koi8-r", "koi8-u", "iso8859-5", "cp866", "mac-cyrillic", "cp1253",
    "iso8859-7", "cp1255", "iso8859-8", "cp1256", "iso8859-6", "cp874", "tis-620"})

ISO2022 = (Codec("iso2022_jp", ("ja",), False), Codec("iso2022_kr", ("ko",), False))

# Models tried on text whose codec leaves the language open (UTF-8, UTF-16,
# UTF-32, ASCII): every one, screened by the letters of the text.
SINGLE_BYTE = tuple(codec for codec in LEGACY if codec.single_byte)
MULTI_BYTE = tuple(codec for codec in LEGACY if not codec.single_byte)
