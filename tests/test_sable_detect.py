"""sable.detect, detect_file and decode: the decision logic on inputs whose
answer does not depend on how well the models are trained (byte order marks,
UTF-16/32, ASCII, binary data, cuts, grouping), and on real text nobody on
the project wrote (public-domain literature, CPython's own test file)."""

import codecs
import os
import random
import re
import subprocess
import sys
import textwrap
import tracemalloc

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import sable
from sable import _api, _codecs

import reference_decision as _detect  # the Python reference of the decision

# Real text, all in the public domain: Cervantes, Mickiewicz, Natsume Soseki,
# the Daodejing, Tolstoy, Goethe.
SPANISH = ("En un lugar de la Mancha, de cuyo nombre no quiero acordarme, no ha "
           "mucho tiempo que vivía un hidalgo de los de lanza en astillero, adarga "
           "antigua, rocín flaco y galgo corredor.")
POLISH = ("Litwo! Ojczyzno moja! ty jesteś jak zdrowie. Ile cię trzeba cenić, ten "
          "tylko się dowie, Kto cię stracił. Dziś piękność twą w całej ozdobie "
          "Widzę i opisuję, bo tęsknię po tobie.")
JAPANESE = ("吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。"
            "何でも薄暗いじめじめした所でニャーニャー泣いていた事だけは記憶している。")
# No character of it has a zero byte in UTF-16: no NUL byte at all.
CHINESE = ("道可道非常道名可名非常名無名天地之始有名萬物之母故常無欲以觀其妙"
           "常有欲以觀其徼此兩者同出而異名同謂之玄玄之又玄衆妙之門")
# A proverb, no space in it: in UTF-16 every other byte is 0E, a C0 control,
# and none is NUL.
THAI = "น้ำขึ้นให้รีบตัก"
RUSSIAN = ("Все счастливые семьи похожи друг на друга, каждая несчастливая семья "
           "несчастлива по-своему. Все смешалось в доме Облонских.")
GERMAN = ("Habe nun, ach! Philosophie, Juristerei und Medizin, und leider auch "
          "Theologie durchaus studiert, mit heißem Bemühn.")
ENGLISH = ("It is a truth universally acknowledged, that a single man in possession "
           "of a good fortune, must be in want of a wife.")

GB2312_TXT = os.path.join(os.path.dirname(os.__file__), "test", "cjkencodings", "gb2312.txt")


def decodes_to(data, result, text):
    assert result.encoding is not None
    return data.decode(result.encoding) == text


class TestUnicodeForms:
    @pytest.mark.parametrize("encoding, prefix, body", [
        ("utf-8-sig", codecs.BOM_UTF8, "utf-8"),
        ("utf-16", codecs.BOM_UTF16_LE, "utf-16-le"),
        ("utf-16", codecs.BOM_UTF16_BE, "utf-16-be"),
        ("utf-32", codecs.BOM_UTF32_LE, "utf-32-le"),
        ("utf-32", codecs.BOM_UTF32_BE, "utf-32-be"),
    ])
    @pytest.mark.parametrize("text", [ENGLISH, RUSSIAN, CHINESE, "", "x"])
    def test_bom_names_the_codec_that_removes_it(self, encoding, prefix, body, text):
        data = prefix + text.encode(body)
        result = sable.detect(data)
        assert (result.encoding, result.bom) == (encoding, True)
        assert data.decode(result.encoding) == text
        assert sable.decode(data) == text

    @pytest.mark.parametrize("encoding", ["utf-16-le", "utf-16-be", "utf-32-le", "utf-32-be"])
    @pytest.mark.parametrize("text", [ENGLISH, RUSSIAN, JAPANESE, CHINESE, THAI],
                             ids=["latin", "cyrillic", "japanese", "chinese-no-nul", "thai-no-nul"])
    def test_without_bom(self, encoding, text):
        data = text.encode(encoding)
        if text in (CHINESE, THAI) and encoding.startswith("utf-16"):
            assert 0 not in data     # the case NUL layouts cannot see
        result = sable.detect(data)
        assert (result.encoding, result.bom) == (encoding, False)
        assert sable.decode(data) == text

    def test_utf8_is_utf8(self):
        for text in (SPANISH, RUSSIAN, JAPANESE, GERMAN + " " + RUSSIAN):
            result = sable.detect(text.encode("utf-8"))
            assert (result.encoding, result.bom) == ("utf-8", False)

    def test_empty_input_is_utf8(self):
        assert sable.detect(b"") == sable.Detection("utf-8", None, 1.0)
        assert sable.decode(b"") == ""


class TestAsciiAndBinary:
    def test_pure_ascii(self):
        result = sable.detect(ENGLISH.encode("ascii"))
        assert (result.encoding, result.language) == ("ascii", "en")

    def test_iso2022_escapes_are_not_ascii(self):
        data = JAPANESE.encode("iso2022_jp")
        assert data.isascii()
        assert sable.detect(data).encoding == "iso2022_jp"

    @pytest.mark.parametrize("data", [
        bytes(range(256)) * 8,
        bytes(1000),
        b"\x7fELF\x02\x01\x01\x00" + bytes(600) + b"\xff\xfe\x90\x00" * 50,
        b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR" + bytes(random.Random(1).randrange(256) for _ in range(3000)),
        bytes(random.Random(2).randrange(256) for _ in range(20000)),
        b"\x01\x02\x03\x04\x05\x06\x07\x08" * 64,
    ], ids=["all-bytes", "zeros", "elf", "png", "random", "controls"])
    def test_binary_is_no_text(self, data):
        result = sable.detect(data)
        assert (result.encoding, result.language, result.confidence) == (None, None, 0.0)
        assert sable.decode(data, errors="replace") == data.decode("utf-8", errors="replace")
        with pytest.raises(sable.NotTextError) as info:
            sable.decode(data)
        assert info.value.detection == result


class TestCuts:
    @pytest.mark.parametrize("text, encoding", [
        (RUSSIAN, "utf-8"), (JAPANESE, "utf-8"), (JAPANESE, "shift_jis"),
        (JAPANESE, "euc_jp"), (CHINESE, "gb18030"), (RUSSIAN, "utf-16-le"),
        (CHINESE, "utf-16-be"), (JAPANESE, "utf-32-le"),
    ])
    def test_character_cut_at_the_end_is_no_error(self, text, encoding):
        data = text.encode(encoding)
        whole = sable.detect(data)
        for cut in (1, 2, 3):
            assert sable.detect(data[:-cut]).encoding == whole.encoding

    def test_limit_cutting_a_character(self, tmp_path):
        data = (RUSSIAN * 3).encode("utf-8")
        limit = data.index("ж".encode("utf-8")) + 1        # inside the ж
        path = tmp_path / "cut.txt"
        path.write_bytes(data)
        result = sable.detect_file(path, max_bytes=limit)
        assert (result.encoding, result.truncated) == ("utf-8", True)
        assert not sable.detect_file(path).truncated

    def test_every_byte_read_counts_not_only_the_sample(self, tmp_path):
        # ASCII for 100 kB, then a word in windows-1252.
        data = (ENGLISH.encode("ascii") + b"\n") * 1000 + " Grüße ".encode("cp1252")
        path = tmp_path / "late.txt"
        path.write_bytes(data)
        assert sable.detect(data[:sable.SAMPLE_BYTES]).encoding == "ascii"
        assert sable.detect(data).encoding == "cp1252"
        assert sable.detect_file(path).encoding == "cp1252"
        result = sable.detect_file(path, max_bytes=sable.SAMPLE_BYTES)
        assert (result.encoding, result.truncated) == ("ascii", True)

    def test_a_cut_lead_byte_alone_is_no_evidence_of_utf8(self):
        for text in ("café", "Grüß", "naïve", "Ελλάς"):
            data = text.encode("cp1253" if text == "Ελλάς" else "cp1252")
            result = sable.detect(data)
            assert result.encoding != "utf-8", text
            assert len(data.decode(result.encoding)) == len(text)     # nothing left out

    @settings(max_examples=200)
    @given(st.binary(max_size=300), st.lists(st.integers(1, 40), max_size=12))
    def test_pieces_beyond_the_sample_against_the_whole(self, data, sizes):
        # After an ASCII sample only the statistics of the rest tell UTF-8
        # (cut inside its last character or not) from the rest: counted in
        # pieces cut anywhere, they decide as over the whole.
        data = b"plain words " * (sable.SAMPLE_BYTES // 12 + 1) + data
        detector = sable.Detector()
        start = 0
        for size in sizes:
            detector.feed(data[start:start + size])
            start += size
        detector.feed(data[start:])
        assert detector.close() == sable.detect(data)


class TestLegacy:
    """What the example detector got wrong: each a case here."""

    @pytest.mark.skipif(not os.path.exists(GB2312_TXT), reason="CPython's tests not installed")
    def test_cpython_gb2312_txt_is_a_gb_codec(self):
        result = sable.detect_file(GB2312_TXT)
        assert result.encoding in ("gb2312", "gbk", "gb18030")
        assert result.language == "zh"

    @pytest.mark.parametrize("encoding", ["euc_jp", "shift_jis", "cp932"])
    def test_japanese_is_japanese_by_a_wide_margin(self, encoding):
        data = JAPANESE.encode(encoding)
        result = sable.detect(data)
        assert decodes_to(data, result, JAPANESE) and result.language == "ja"
        assert result.encoding not in ("gb18030", "gbk", "gb2312")
        assert result.confidence > 0.9
        assert all(alt.confidence < 0.05 for alt in result.alternatives)

    @pytest.mark.parametrize("text, language, encodings", [
        (SPANISH, "es", ["cp1252", "iso8859-1", "iso8859-15", "utf-8"]),
        (POLISH, "pl", ["cp1250", "iso8859-2", "utf-8"]),
        (RUSSIAN, "ru", ["cp1251", "koi8-r", "iso8859-5", "cp866", "mac-cyrillic", "utf-8"]),
        (GERMAN, "de", ["cp1252", "cp850", "utf-8"]),
    ])
    def test_language_is_part_of_the_answer(self, text, language, encodings):
        for encoding in encodings:
            data = text.encode(encoding)
            result = sable.detect(data)
            assert decodes_to(data, result, text), encoding
            assert result.language == language, encoding

    def test_same_text_same_group(self):
        # No byte 0x80-0x9F: ISO-8859-1 and windows-1252 give the same text,
        # and either is right; the answer names the commoner one.
        data = GERMAN.encode("iso8859-1")
        result = sable.detect(data)
        assert result.encoding == "cp1252"
        assert data.decode("iso8859-1") == data.decode("cp1252")

    @settings(max_examples=60)
    @given(st.binary(min_size=1, max_size=200).filter(lambda b: not b.isascii()))
    def test_groups_against_decoding_each_codec(self, data):
        """legacy_groups against the plain rule: decode with every codec and
        group the single-byte codecs, and apart from them the multi-byte
        ones, by the text they give."""
        # A text whose high bytes touch ASCII letters (as many letter-high
        # pairs as high bytes) is in no codec of a non-Latin script.
        letter = [chr(b).isascii() and chr(b).isalpha() for b in data]
        high = [b >= 0x80 for b in data]
        touching = sum(high[i] and letter[i + 1] or letter[i] and high[i + 1]
                       for i in range(len(data) - 1))
        latin = touching >= sum(high)
        expected = {}
        for codec in _codecs.LEGACY:
            if latin and codec.name in _codecs.NON_LATIN:
                continue
            try:
                text = codecs.getincrementaldecoder(codec.name)().decode(data, final=False)
            except UnicodeDecodeError:
                continue
            if codec.single_byte and any(
                    0x80 <= ord(ch) <= 0x9F or ch == "\ufffd" for ch in text):
                continue      # C1 controls and undefined bytes rule a codec out
            expected.setdefault((codec.single_byte, text), []).append(codec.name)
        groups = _detect.legacy_groups(data, [data.count(b) for b in range(256)])
        got = {}
        for group in groups:
            first = group.members[0]
            text = group.text if group.text is not None else data.decode(first.name)
            got[(first.single_byte, text)] = [c.name for c in group.members]
        if expected:
            assert got == expected


    def test_excerpt_keeps_the_neighbours_of_high_byte_words(self):
        data = ("L'operando non è un simbolo. " * 200).encode("cp1252")
        excerpt = _detect.excerpt_of(data, sum(b >= 0x80 for b in data))
        assert excerpt.startswith("non è un non è un".encode("cp1252"))
        assert len(excerpt) <= _detect.EXCERPT_BYTES + 20
        assert _detect.excerpt_of(data[:500], 20) == data[:500]     # short: all of it


class TestMixedContent:
    def test_utf8_with_a_stray_byte_is_still_utf8(self):
        data = (RUSSIAN + " " + GERMAN).encode("utf-8")
        data = data[:40] + b"\xff" + data[40:]
        assert sable.detect(data).encoding == "utf-8"
        assert "\ufffd" in sable.decode(data, errors="replace")
        with pytest.raises(UnicodeDecodeError) as info:
            sable.decode(data)
        with pytest.raises(UnicodeDecodeError) as python:
            data.decode("utf-8")
        assert info.value.args == python.value.args

    def test_legacy_text_with_long_ascii_runs(self):
        text = ENGLISH + "\n" + GERMAN + "\n" + ENGLISH
        data = text.encode("cp1252")
        assert decodes_to(data, sable.detect(data), text)


class TestApi:
    @pytest.mark.parametrize("call, message", [
        (lambda: sable.detect("text"), "data must be a bytes-like object, not str"),
        (lambda: sable.detect(None), "data must be a bytes-like object, not NoneType"),
        (lambda: sable.decode([1, 2]), "data must be a bytes-like object, not list"),
        (lambda: sable.detect_file(3), "path must be str, bytes or os.PathLike, not int"),
        (lambda: sable.detect_file("x", max_bytes="1"), "max_bytes must be int, not str"),
        (lambda: sable.detect_file("x", max_bytes=True), "max_bytes must be int, not bool"),
        (lambda: list(sable.detect_files(["x", 3])), "path must be str, bytes or os.PathLike, not int"),
        (lambda: sable.detect_files(["x"], processes="2"), "processes must be int or None, not str"),
        (lambda: sable.detect_files(["x"], processes=True), "processes must be int or None, not bool"),
        (lambda: sable.detect_files(["x"], max_bytes=1.5), "max_bytes must be int, not float"),
    ])
    def test_type_errors_name_the_type(self, call, message):
        with pytest.raises(TypeError) as info:
            call()
        assert str(info.value) == message

    def test_max_bytes_must_be_positive(self):
        with pytest.raises(ValueError, match="max_bytes must be positive, not 0"):
            sable.detect_file("x", max_bytes=0)
        with pytest.raises(ValueError, match="processes must be positive, not 0"):
            sable.detect_files(["x"], processes=0)

    def test_bytes_like_inputs_agree(self):
        data = POLISH.encode("cp1250")
        expected = sable.detect(data)
        assert sable.detect(bytearray(data)) == expected
        assert sable.detect(memoryview(data)) == expected
        assert sable.detect(memoryview(data)[::2]) == sable.detect(data[::2])
        words = memoryview(bytearray(data[:len(data) // 4 * 4])).cast("I")
        assert sable.detect(words) == sable.detect(data[:len(data) // 4 * 4])

    def test_detection_is_frozen_and_typed(self):
        result = sable.detect(SPANISH.encode("cp1252"))
        with pytest.raises(AttributeError, match="cannot assign to field 'encoding'"):
            result.encoding = "x"
        assert 0.0 <= result.confidence <= 1.0
        for alt in result.alternatives:
            assert isinstance(alt, sable.Detection) and alt.alternatives == ()
            assert 0.0 <= alt.confidence <= result.confidence
        names = [result.encoding] + [alt.encoding for alt in result.alternatives]
        assert len(set(names)) == len(names)

    def test_codec_names_are_canonical(self):
        for codec in _codecs.LEGACY + _codecs.ISO2022:
            assert codecs.lookup(codec.name).name == codec.name
        for name in ("utf-8", "utf-8-sig", "utf-16", "utf-32", "ascii", *_detect.LAYOUTS.values()):
            assert codecs.lookup(name).name == name

    @settings(max_examples=150)
    @given(st.binary(max_size=600))
    def test_no_content_raises(self, data):
        result = sable.detect(data)
        if result.encoding is not None:
            assert codecs.lookup(result.encoding).name == result.encoding
        assert 0.0 <= result.confidence <= 1.0
        text = sable.decode(data, errors="replace")
        if result.encoding is not None:
            assert text == data.decode(result.encoding, errors="replace")

    def test_package_data_and_marker_are_installed(self):
        from importlib import resources
        root = resources.files("sable")
        assert root.joinpath("py.typed").is_file()
        notice = root.joinpath("data").joinpath("NOTICE").read_text(encoding="utf-8")
        assert "CC BY-SA 4.0" in notice and "wordfreq" in notice
        # The licence texts that NOTICE points to are installed beside it.
        texts = set(re.findall(r"licences/([\w.-]+\.txt)", notice))
        assert texts == {"LGPL-2.1.txt", "Estonian-Wordlist-Licence-Agreement.txt", "GPL-3.txt"}
        licences = root.joinpath("data").joinpath("licences")
        assert "GNU LESSER GENERAL PUBLIC LICENSE" in licences.joinpath(
            "LGPL-2.1.txt").read_text(encoding="utf-8")
        assert "GNU GENERAL PUBLIC LICENSE" in licences.joinpath("GPL-3.txt").read_text(encoding="utf-8")
        agreement = licences.joinpath("Estonian-Wordlist-Licence-Agreement.txt").read_text(
            encoding="utf-8")
        assert agreement.startswith("Estonian Wordlist\n")
        assert agreement.endswith("---------- end of Licence Agreement ----------\n")
        assert {m.language for m in _detect.models().values()} >= {
            "en", "fr", "de", "es", "pl", "cs", "tr", "vi", "el", "ru", "uk", "bg", "be",
            "sr", "mk", "he", "ar", "fa", "th", "zh", "ja", "ko", "lt", "lv", "et"}

    def test_import_does_no_work(self):
        code = textwrap.dedent("""
            import sys, sable, sable._native as n
            assert n._models is None
            sable.detect(b"caf\\xe9")
            assert n._models is not None
        """)
        subprocess.run([sys.executable, "-c", code], check=True, timeout=120)


class TestBoundedMemory:
    def test_large_input_costs_only_the_sample(self):
        data = (GERMAN.encode("cp1252") + b"\n") * ((8 << 20) // 128)   # about 8 MiB
        sable.detect(data[:1000])
        tracemalloc.start()
        try:
            result = sable.detect(data)
            _current, peak = tracemalloc.get_traced_memory()
        finally:
            tracemalloc.stop()
        assert result.encoding == "cp1252"
        assert peak < 4 * _api.PIECE_BYTES + 8 * sable.SAMPLE_BYTES

    def test_large_limit_on_a_large_file(self, tmp_path):
        path = tmp_path / "big.txt"
        with open(path, "wb") as f:
            f.write(RUSSIAN.encode("koi8-r") * 20)
            f.truncate(1 << 30)                # the rest: sparse NUL bytes
        tracemalloc.start()
        try:
            result = sable.detect_file(path, max_bytes=64 << 20)
            _current, peak = tracemalloc.get_traced_memory()
        finally:
            tracemalloc.stop()
        assert result.truncated
        assert peak < 4 * _api.PIECE_BYTES + 8 * sable.SAMPLE_BYTES
