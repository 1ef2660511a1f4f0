"""The name each codec that detect() can answer goes by outside Python.

Python's canonical names (mac-roman, euc_jp, utf-16-le) are not those that
iconv, browsers and HTTP headers know. Each codec gets the preferred MIME
name of the IANA character set registry where the registry has one;
cp949 and cp950, which it lacks, get the names that iconv and Python share;
mac-cyrillic gets the name that browsers know it by (the registry has none,
glibc's iconv calls it MAC-CYRILLIC).
"""

from __future__ import annotations

IANA_NAMES = {
    # Unicode. A byte order mark is part of the UTF-8 text to the registry's
    # UTF-8; UTF-16 and UTF-32 read it to find the byte order.
    "ascii": "US-ASCII",
    "utf-8": "UTF-8",
    "utf-8-sig": "UTF-8",
    "utf-16": "UTF-16",
    "utf-16-le": "UTF-16LE",
    "utf-16-be": "UTF-16BE",
    "utf-32": "UTF-32",
    "utf-32-le": "UTF-32LE",
    "utf-32-be": "UTF-32BE",
    # Single-byte.
    "cp1252": "windows-1252",
    "iso8859-1": "ISO-8859-1",
    "iso8859-15": "ISO-8859-15",
    "cp1250": "windows-1250",
    "iso8859-2": "ISO-8859-2",
    "cp1251": "windows-1251",
    "koi8-r": "KOI8-R",
    "koi8-u": "KOI8-U",
    "iso8859-5": "ISO-8859-5",
    "cp866": "IBM866",
    "mac-cyrillic": "x-mac-cyrillic",
    "cp1253": "windows-1253",
    "iso8859-7": "ISO-8859-7",
    "cp1254": "windows-1254",
    "iso8859-9": "ISO-8859-9",
    "cp1257": "windows-1257",
    "iso8859-13": "ISO-8859-13",
    "iso8859-4": "ISO-8859-4",
    "cp1255": "windows-1255",
    "iso8859-8": "ISO-8859-8",
    "cp1256": "windows-1256",
    "iso8859-6": "ISO-8859-6",
    "cp874": "windows-874",
    "tis-620": "TIS-620",
    "cp1258": "windows-1258",
    "cp850": "IBM850",
    "cp437": "IBM437",
    "mac-roman": "macintosh",
    # Multi-byte.
    "gb18030": "GB18030",
    "gbk": "GBK",
    "gb2312": "GB2312",
    "big5": "Big5",
    "cp950": "CP950",
    "cp932": "Windows-31J",
    "shift_jis": "Shift_JIS",
    "euc_jp": "EUC-JP",
    "cp949": "CP949",
    "euc_kr": "EUC-KR",
    "iso2022_jp": "ISO-2022-JP",
    "iso2022_kr": "ISO-2022-KR",
}
