"""The structure of the bytes as evidence beside the language rating: CJK
text laid out in box-drawing tables, classical Chinese, Arabic with its
short vowels, kana-only Japanese, and the Western codec pairs that short
samples confuse. Each fixture is a few lines of the class, through
sable.detect only."""

from __future__ import annotations

import pytest

import sable

TABLE_HANS = (
    "┌────┬────────┐\n"
    "│ 名称 │ 说明     │\n"
    "├────┼────────┤\n"
    "│ 参数 │ 输入的文件名 │\n"
    "├────┼────────┤\n"
    "│ 返回 │ 处理后的结果 │\n"
    "└────┴────────┘\n"
)
TABLE_HANT = (
    "┌────┬────────┐\n"
    "│ 名稱 │ 說明     │\n"
    "├────┼────────┤\n"
    "│ 參數 │ 輸入的檔案名稱 │\n"
    "├────┼────────┤\n"
    "│ 傳回 │ 處理後的結果 │\n"
    "└────┴────────┘\n"
)
# A table whose cells are mostly ASCII: the box drawing is most of its
# high bytes, which single-byte codecs read as letters (Thai, Cyrillic).
TABLE_MIXED = (
    "┌────────┬────────┬────────┐\n"
    "│ target │ 参见 │ systemd │\n"
    "├────────┼────────┼────────┤\n"
    "│ 和 │ service │ 5 │\n"
    "├────────┼────────┼────────┤\n"
    "│ systemctl │ 单元既可以处于活动 │ scope │\n"
    "└────────┴────────┴────────┘\n"
)


def _right(data: bytes, text: str) -> sable.Detection:
    """The detection of data, checked to decode it to exactly text."""
    d = sable.detect(data)
    assert d.encoding is not None, f"no text found in {text[:30]!r}"
    assert data.decode(d.encoding) == text, (d.encoding, d.language, text[:30])
    return d


@pytest.mark.parametrize(
    ("text", "codec"),
    [
        (TABLE_HANS, "gbk"),
        (TABLE_HANS, "gb18030"),
        (TABLE_HANS, "utf-16-le"),
        (TABLE_HANT, "big5"),
        (TABLE_MIXED, "gbk"),
        (TABLE_MIXED, "utf-16-le"),
    ],
)
def test_cjk_tables_go_to_the_codec_whose_pairs_they_are(text: str, codec: str) -> None:
    d = _right(text.encode(codec), text)
    assert d.language == "zh"
    assert not d.bom


def test_utf16_tables_without_a_bom_need_no_nul_layout() -> None:
    # U+2500 is 00 25 in UTF-16LE: the NUL bytes alone point to the other
    # byte order, and the table must still be read in this one.
    data = TABLE_HANS.encode("utf-16-le")
    assert data.count(0) > 0
    d = _right(data, TABLE_HANS)
    assert d.encoding == "utf-16-le"


CLASSICAL = (
    "道可道，非常道。名可名，非常名。無名天地之始；有名萬物之母。"
    "故常無欲，以觀其妙；常有欲，以觀其徼。此兩者，同出而異名，同謂之玄。"
)
CLASSICAL_HANS = (
    "天地玄黄，宇宙洪荒。日月盈昃，辰宿列张。寒来暑往，秋收冬藏。"
    "闰余成岁，律吕调阳。云腾致雨，露结为霜。金生丽水，玉出昆冈。"
)


@pytest.mark.parametrize(("text", "codec"), [(CLASSICAL_HANS, "gbk"), (CLASSICAL, "big5")])
def test_classical_chinese(text: str, codec: str) -> None:
    assert _right(text.encode(codec), text).language == "zh"


ARABIC_VOWELLED = [
    "صِف خَلقَ خَودِ كَمِثلِ الشَمسِ إِذ بَزَغَت يَحظى الضَجيعُ بِها نَجلاءَ مِعطارِ",
    "صِف خَلقَ خَودِ كَمِثلِ الشَمسِ",
    "بِسْمِ اللَّهِ الرَّحْمَنِ الرَّحِيمِ",
]


@pytest.mark.parametrize("text", ARABIC_VOWELLED)
def test_arabic_with_short_vowels_in_windows_1256(text: str) -> None:
    assert _right(text.encode("cp1256"), text).language == "ar"


@pytest.mark.parametrize(
    "text",
    [
        "いろはにほへとちりぬるを",
        "いろはにほへと　ちりぬるを　わかよたれそ　つねならむ　うゐのおくやま",
        "カタカナだけのテキストです",
    ],
)
def test_kana_only_japanese_in_shift_jis(text: str) -> None:
    assert _right(text.encode("shift_jis"), text).language == "ja"


@pytest.mark.parametrize(
    ("text", "codec"),
    [
        ("Die Straße", "mac-roman"),  # not CP850's 'Straºe'
        ("Cómo está", "mac-roman"),  # not windows-1252's 'C—mo est‡'
        ("Ação rápida", "mac-roman"),
        ("Está lá", "cp1252"),  # not Mac Roman's 'Est· l·' or windows-1257's 'Estį lį'
        ("Olá, tudo bem?", "cp1252"),
        ("Grüße aus Köln", "cp1252"),
        ("Žluťoučký kůň", "iso8859-2"),
        ("Příliš žluťoučký kůň úpěl ďábelské ódy.", "iso8859-2"),
    ],
)
def test_western_pairs_on_short_samples(text: str, codec: str) -> None:
    _right(text.encode(codec), text)


def test_acute_accent_as_an_apostrophe_is_no_misplaced_mark() -> None:
    # Dutch plurals written with ´ for the apostrophe: windows-1252, not
    # ISO-8859-15, whose 0xB4 is the letter Ž.
    text = (
        "Beide commando´s doen hetzelfde. Gebruik menu´s of de opdrachtregel; "
        "de programma´s info en grub-file staan correct op uw systeem. "
    ) * 3
    _right(text.encode("cp1252"), text)


@pytest.mark.parametrize(
    ("text", "codec"),
    [
        ("Съешь же ещё этих мягких французских булок, да выпей чаю.", "cp1251"),
        ("Съешь же ещё этих мягких французских булок, да выпей чаю.", "koi8-r"),
        ("Ξεσκεπάζω την ψυχοφθόρα βδελυγμία.", "cp1253"),
        ("ภาษาไทยเป็นภาษาที่มีวรรณยุกต์ และมีอักษรของตนเอง", "cp874"),
        ("שפה עברית נכתבת מימין לשמאל ויש בה אותיות סופיות.", "cp1255"),
    ],
)
def test_single_byte_scripts_keep_their_codecs(text: str, codec: str) -> None:
    # The misfit rule must not count a script's own marks and letters
    # against it (Thai vowels and tone marks, Hebrew, Greek accents).
    _right(text.encode(codec), text)
