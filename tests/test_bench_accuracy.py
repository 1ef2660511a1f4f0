"""The accuracy benchmark's own logic: cleaning markup into prose, cutting and
encoding samples, scoring guesses, and the PASS/MISS verdicts. Its figures
are not asserted here; they belong to the benchmark run."""

import codecs
import json
import os
import struct
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "bench"))

import accuracy  # noqa: E402
import corpus  # noqa: E402
import samples  # noqa: E402


MAN_PAGE = r""".\" -*- coding: UTF-8 -*-
.TH LS 1 "2022" "GNU coreutils"
.SH NAME
ls \- list directory contents
.SH SYNOPSIS
\fBls\fP [\fIOPTION\fP]... [\fIFILE\fP]...
.SH DESCRIPTION
.PP
List information about the FILEs (the current directory by default).
Sort entries alphabetically if none of \fB\-cftuvSUX\fP nor \fB\-\-sort\fP
is given.\" a comment
.TP
\fB\-a\fR, \fB\-\-all\fR
do not ignore entries starting with \(lq.\(rq \(em ever
.nf
ls \-l /tmp | sort
.fi
.PP
See
.BR dircolors (1)
and \[u00E9]t\['e], Stra\(sse
.PP
ファイルの一覧を
表示する。
"""


def test_man_page_becomes_running_text():
    assert corpus.man_paragraphs(MAN_PAGE) == [
        "ls - list directory contents",
        "List information about the FILEs (the current directory by default). Sort entries "
        "alphabetically if none of -cftuvSUX nor --sort is given.",
        "do not ignore entries starting with \u201c.\u201d \u2014 ever",
        "See dircolors(1) and \u00e9t\u00e9, Stra\u00dfe",
        "ファイルの一覧を表示する。",
    ]


def test_html_keeps_paragraphs_and_inline_code_without_navigation_or_blocks():
    page = """<html><head><title>T</title></head><body>
    <ul class="docnav"><li><a href="x">next</a></li></ul>
    <div class="para">Edit <code class="filename">/etc/fstab</code> with care,<br>then reboot.</div>
    <pre class="screen">$ mount -a</pre>
    <p>Second &amp; last.</div>
    </body></html>"""
    assert corpus.html_paragraphs(page) == [
        "Edit /etc/fstab with care, then reboot.", "Second & last."]


def _mo(pairs):
    """A little-endian gettext catalogue of (original, translation) pairs."""
    n = len(pairs)
    head = 28
    originals = b"".join(o.encode() + b"\0" for o, _t in pairs)
    translations = b"".join(t.encode() + b"\0" for _o, t in pairs)
    table_o, table_t = head, head + 8 * n
    data_o = table_t + 8 * n
    data_t = data_o + len(originals)
    out = struct.pack("<7I", 0x950412DE, 0, n, table_o, table_t, 0, 0)
    at = data_o
    for o, _t in pairs:
        out += struct.pack("<II", len(o.encode()), at)
        at += len(o.encode()) + 1
    at = data_t
    for _o, t in pairs:
        out += struct.pack("<II", len(t.encode()), at)
        at += len(t.encode()) + 1
    return out + originals + translations


def test_catalogue_strings_lose_directives_and_accelerators():
    data = _mo([("", "Project-Id-Version: x"),
                ("Cannot open %s: %d", "Nie można otworzyć pliku %s: błąd %d"),
                ("~Open", "~Otwórz"),
                ("Open %PRODUCTNAME files", "Otwieraj pliki %PRODUCTNAME w tym oknie"),
                ("a\0b", "jeden plik tutaj teraz\0wiele plików tutaj teraz")])
    assert corpus.mo_strings(data) == [
        "Nie można otworzyć pliku : błąd", "Otwieraj pliki w tym oknie",
        "jeden plik tutaj teraz", "wiele plików tutaj teraz"]


@pytest.mark.parametrize("language, paragraph, prose", [
    ("de", "Die Datei wird gelesen und dann in den Speicher geschrieben.", True),
    ("de", "The file is read and then written to the memory of this machine.", False),
    ("da", "Caching: recently downloaded documents are copied locally, which avoids it.", False),
    ("en", "The file is read and then written to the memory of this machine.", True),
    ("hu", "arch - print machine hardware name (same as uname -m)", False),
    ("hu", "Csak a pontos POSIX bc nyelvet dolgozza fel.", True),
    ("ru", "Файл читается и затем записывается в память компьютера.", True),
    ("ru", "recins - insert records in a recfile of your choosing", False),
    ("fr", "11.6.2. Configuration du cache mandataire", False),
    ("fr", "--sort=WORD -l -t -U /usr/share/doc/*.gz", False),
    ("fr", "Trop court", False),
])
def test_prose_filter(language, paragraph, prose):
    assert corpus.is_prose(paragraph, language) is prose


@pytest.mark.parametrize("codec, text, form", [
    ("cp1258", "Tiếng Việt có dấu", "Tiê\u0301ng Viê\u0323t có dâ\u0301u"),
    ("cp1258", "một", "mô\u0323t"),
    ("cp1250", "Știință și țară", "Ştiinţă şi ţară"),
    ("iso8859-1", "l\u2019été \u2014 « oui »\u2026", "l'été - « oui »..."),
    ("cp1256", "فارسی", "فارسي"),
    ("cp1252", "日本", "\0\0"),
])
def test_legacy_form(codec, text, form):
    got = text.translate(samples.LegacyForm(codec))
    assert got == form
    if "\0" not in got:
        assert got.encode(codec).decode(codec) == got


@pytest.mark.parametrize("label", ["utf-8", "utf-16-be+bom", "utf-32-le", "shift_jis",
                                   "iso2022_jp", "euc_jp"])
@pytest.mark.parametrize("size", [7, 30, 301])
def test_cut_is_the_longest_prefix_that_fits(label, size):
    text = "日本語のテキストと ASCII text が混ざった文章です。" * 20
    encode = samples.UNICODE_FORMS.get(label) or samples._encoder(label)
    got, data = samples._cut(text, encode, size)
    assert len(data) <= size and text.startswith(got)
    assert data.decode(samples.true_decoder(label)) == got
    assert len(encode(text[:len(got) + 1])) > size


def _tiny_corpus():
    texts = {
        "de": "Größere Dateien werden über das Netz übertragen, während kleine "
              "Änderungen sofort gespeichert werden.\n" * 30,
        "ru": "Ядро загружает модули по мере необходимости и освобождает память.\n" * 30,
        "ja": "日本語の文章をいくつかの符号化方式で保存します。\n" * 30,
    }
    return corpus.Corpus(texts, [], {"languages": {}})


def test_samples_are_deterministic_exact_and_within_size():
    tiny = _tiny_corpus()
    first = samples.make_samples(tiny, sizes=(30, 300), cap=2, files=False)
    again = samples.make_samples(tiny, sizes=(30, 300), cap=2, files=False)
    assert first == again
    assert {s.label for s in first} >= {"utf-8", "utf-32-be+bom", "cp1252", "koi8-r",
                                         "cp866", "euc_jp", "iso2022_jp"}
    for s in first:
        assert 0.8 * int(s.size) <= len(s.data) <= int(s.size), s.name
        assert s.data.decode(samples.true_decoder(s.label)) == s.text, s.name
    other_seed = samples.make_samples(tiny, sizes=(300,), cap=2, files=False, seed=1)
    assert [s.text for s in other_seed] != [s.text for s in first if s.size == "300"]


def test_splits_are_disjoint_halves():
    text = "\n".join(f"line {i}" for i in range(200))
    tune, held = (samples.split_text(text, s).split("\n") for s in ("tune", "held-out"))
    assert not set(tune) & set(held) and sorted(tune + held) == sorted(text.split("\n"))
    assert tune[:2] == ["line 0", "line 1"] and held[0] == "line 40"


def test_rare_families_and_codecs_get_more_samples_and_filters_pick_the_same_ones():
    tiny = _tiny_corpus()
    full = samples.make_samples(tiny, sizes=(300,), cap=2, family_minimum=12, files=False)
    count = {}
    for s in full:
        count[s.label] = count.get(s.label, 0) + 1
    # ja is the one Japanese language (4 codecs), ru the one Cyrillic (5), de the one
    # Western (6); utf-8 and utf-8-sig come in all three languages
    assert (count["euc_jp"], count["koi8-r"], count["cp1252"], count["utf-8"]) == (3, 3, 2, 6)
    picked = samples.make_samples(tiny, sizes=(300,), cap=2, family_minimum=12, files=False,
                                  labels={"euc_jp"}, languages={"ja"})
    assert picked == [s for s in full if s.label == "euc_jp"]
    # utf-8 is in three languages, cp1252 in one
    by_codec = samples.make_samples(tiny, sizes=(300,), cap=2, codec_minimum=9, files=False,
                                    labels={"utf-8", "cp1252"})
    assert sorted(s.label for s in by_codec) == ["cp1252"] * 9 + ["utf-8"] * 9


@pytest.mark.parametrize("data, guess, text, right", [
    (codecs.BOM_UTF16_LE + "Größe".encode("utf-16-le"), "utf-16", "Größe", True),
    (codecs.BOM_UTF16_LE + "Größe".encode("utf-16-le"), "utf-16-le", "Größe", False),
    (codecs.BOM_UTF8 + b"abc", "utf-8", "abc", False),
    (codecs.BOM_UTF8 + b"abc", "utf-8-sig", "abc", True),
    (b"plain ASCII", "latin-1", "plain ASCII", True),
    ("Größe".encode("cp1252"), "utf-8", "Größe", False),
    ("Größe".encode("cp1252"), None, "Größe", False),
    ("Größe".encode("cp1252"), "no-such-codec", "Größe", False),
])
def test_right_means_decoding_to_exactly_the_text(data, guess, text, right):
    assert samples.decodes_to(data, guess, text) is right


def test_indistinguishable_names_other_codecs_only():
    plain = "Größe".encode("cp1252")
    alike = samples.indistinguishable("cp1252", plain, "Größe")
    assert "iso8859-1" in alike and "iso8859-15" in alike and "cp1252" not in alike
    euro = "5 € Größe".encode("cp1252")
    assert "iso8859-1" not in samples.indistinguishable("cp1252", euro, "5 € Größe")
    assert samples.indistinguishable("utf-8", b"ascii", "ascii")  # every ASCII superset
    assert "utf-8-sig" not in samples.indistinguishable("utf-8", b"ascii", "ascii")
    bom = codecs.BOM_UTF16_BE + "日本".encode("utf-16-be")
    assert samples.indistinguishable("utf-16-be+bom", bom, "日本") == ()


def _outcome(size, label, rights, seconds):
    s = samples.Sample("de", label, size, 0, b"", "", ())
    return accuracy.Outcome(s, [("x", "de")] * len(rights), list(rights), list(seconds))


def test_verdicts():
    detectors = [accuracy.Detector("mine", None, "1", False),
                 accuracy.Detector("base", None, "1", False)]
    outcomes = (
        [_outcome("3000", "cp1252", (True, False), (0.0001, 0.01))] * 99
        + [_outcome("3000", "cp1252", (False, True), (0.0001, 0.01))]
        + [_outcome("3000", "utf-8", (True, True), (0.0001, 0.01))] * 50
        + [_outcome("300", "cp1252", (True, True), (0.0001, 0.001))] * 9
        + [_outcome("300", "cp1252", (False, True), (0.0001, 0.001))])
    rows = {r["measure"]: r for r in accuracy.targets(
        accuracy.figures(outcomes, detectors), "mine", "base")}
    verdict = {m: r["verdict"] for m, r in rows.items()}
    assert verdict["accuracy, 3,000 bytes"] == "PASS"            # 149 / 150
    assert verdict["accuracy, 3,000 bytes, each codec"] == "PASS"  # cp1252 99%
    assert verdict["accuracy, 300 bytes"] == "MISS"              # 90%
    assert verdict["ahead of base, 3000 bytes, overall"] == "PASS"
    assert verdict["ahead of base, 3000 bytes, every codec family"] == "PASS"  # utf-8 both 100%
    assert verdict["ahead of base, 300 bytes, overall"] == "MISS"
    assert "western 90.0% vs 100.0%" in rows["ahead of base, 300 bytes, every codec family"]["figure"]
    assert verdict["time per 3,000-byte sample, median"] == "PASS"  # 1/100


def test_reliability_table_and_calibration_error():
    pairs = [(0.95, True)] * 9 + [(0.95, False)] + [(0.25, False)] * 2 + [(0.25, True)] * 2 \
        + [(1.0, True), (0.0, False)]
    got = accuracy.reliability(pairs)
    bins = {round(b["low"], 1): b for b in got["bins"] if b["n"]}
    assert sorted(bins) == [0.0, 0.2, 0.9]
    assert (bins[0.9]["n"], bins[0.2]["n"], bins[0.0]["n"]) == (11, 4, 1)
    assert bins[0.9]["right"] == pytest.approx(10 / 11)
    assert bins[0.9]["mean_confidence"] == pytest.approx((0.95 * 10 + 1.0) / 11)
    expected = (11 * abs(10 / 11 - (0.95 * 10 + 1.0) / 11) + 4 * 0.25 + 0) / 16
    assert got["ece"] == pytest.approx(expected)
    assert accuracy.reliability([])["ece"] is None


TABLE_SOURCE = ("本程序读取配置文件，然后把结果写到标准输出。选项说明：显示帮助信息；打印版本号并退出。\n"
                "若没有指定文件，则从标准输入读取数据。\n") * 10


TABLE_SOURCE_TW = ("本程式讀取設定檔，然後把結果寫到標準輸出。選項說明：顯示說明資訊；列印版本並退出。\n"
                   "若沒有指定檔案，則從標準輸入讀取資料。\n") * 10


@pytest.mark.parametrize("codec, source", [("gbk", TABLE_SOURCE), ("gb18030", TABLE_SOURCE),
                                           ("big5", TABLE_SOURCE_TW)])
def test_table_text_is_tables_lists_and_comments_the_codec_can_write(codec, source):
    rng = samples.random.Random(1)
    text = samples.table_text(source, rng, codec, blocks=60)
    assert text.encode(codec).decode(codec) == text
    lines = text.split("\n")
    assert any(ln.startswith("┌") for ln in lines) and any(ln.startswith("├") for ln in lines)
    assert any(ln.lstrip().startswith(("int ", "return", "if (", "for (", "def ", "print", "set ",
                                       "export", "ret ", "x = ", "buf", "}")) for ln in lines)
    # each table's rows and rules are as wide as its top rule
    width = None
    for ln in lines:
        if ln.startswith("┌"):
            width = samples._width(ln)
        elif ln and ln[0] in "│├└" and width is not None:
            assert samples._width(ln) == width, ln
    phrases = set(samples._phrases(source))
    cells = [c.strip() for ln in lines if ln.startswith("│") for c in ln.strip("│").split("│")]
    assert cells and set(cells) <= phrases


def test_kana_runs_and_mixed_text_keep_the_text_they_come_from():
    ja = "ファイルを読み込んでから、ディレクトリの一覧を表示します。\n漢字だけ\n"
    assert samples.kana_text(ja) == "ファイルを、んでから、ディレクトリの。"
    assert samples.kana_text(ja + "これはひらがなだけです、そうでしょう\n", hiragana=True) \
        == "これはひらがなだけです、そうでしょう。"   # one run alone in a line is left out
    text = " ".join(f"słowo{i}" for i in range(200))
    donor = "Der Server in Berlin und die Datei aus Hamburg werden geladen. " * 5
    mixed = samples.mixed_text(text, donor, samples.random.Random(3))
    words = mixed.split()
    foreign = [w for w in words if not w.startswith("słowo")]
    assert [w for w in words if w.startswith("słowo")] == text.split()
    assert 200 / 25 <= len(foreign) <= 200 / 12 + 1
    assert set(foreign) <= {"Server", "Berlin", "Datei", "Hamburg"}


ZHLIPSUM = """\\ProvidesExplFile{x}
+newzhlipsum < simp >
  <
    <是与油才认养联出系号。>
  >
+newzhlipsum < xiangyu >
  <
    <項籍者，下相人也，字羽。>,
    <項籍少時，學書不成。>
  >
+newzhlipsum < zhufu >
  <
    <旧历的年底毕竟最像年底。>
  >
"""
QURAN = ("\\qt@newcmd\\qurantext@i{بِسمِ اللَّهِ الرَّحمٰنِ الرَّحيمِ\\qt@no{﴿١﴾}}\n"
         "\\qt@newcmd\\qurantext@ii{الحَمدُ لِلَّهِ رَبِّ العالَمينَ\\qt@no{﴿٢﴾}}\n"
         "\\qt@newcmd\\qurantext@iii{\\basmalah ذلِكَ الكِتابُ لا رَيبَ ۛ فيهِ\\qt@no{﴿٣﴾}}\n")


def test_class_sources_parse_to_their_real_texts():
    assert corpus.zhlipsum_paragraphs(ZHLIPSUM) == {
        "zh@classical": ["項籍者，下相人也，字羽。", "項籍少時，學書不成。"],
        "zh@literary": ["旧历的年底毕竟最像年底。"]}
    got = corpus.quran_paragraphs(QURAN, verses=2)
    assert got == ["بِسمِ اللَّهِ الرَّحمنِ الرَّحيمِ الحَمدُ لِلَّهِ رَبِّ العالَمينَ",
                   "ذلِكَ الكِتابُ لا رَيبَ فيهِ"]
    assert all(p.encode("cp1256").decode("cp1256") == p for p in got)


def test_class_samples_are_exact_deterministic_and_of_their_kind():
    tiny = _tiny_corpus()
    tiny.texts["zh_CN"] = TABLE_SOURCE * 5
    tiny.texts["ja"] = "ファイルを読み込んでから、ディレクトリの一覧を表示します。\n" * 50
    tiny.texts["cs"] = "Příliš žluťoučký kůň úpěl ďábelské ódy a pak šel domů.\n" * 40
    tiny.classes["zh@classical"] = "項籍者，下相人也，字羽。初起時，年二十四。\n" * 80
    got = samples.make_class_samples(tiny, sizes=(30, 300), cap=2)
    assert got == samples.make_class_samples(tiny, sizes=(30, 300), cap=2)
    kinds = {(s.kind, s.label) for s in got}
    assert {("cjk-tables", "gbk"), ("cjk-tables", "utf-16-le"), ("zh-classical", "gbk"),
            ("ja-kana", "shift_jis"), ("western-pairs", "iso8859-2"), ("mixed", "utf-8"),
            ("tiny", "cp1251")} <= kinds
    for s in got:
        assert s.data.decode(samples.true_decoder(s.label)) == s.text, s.name
        if s.size == "tiny":
            assert 5 <= len(s.data) <= 20 and not s.text.isascii(), s.name
        else:
            assert 0.8 * int(s.size) <= len(s.data) <= int(s.size), s.name
        if s.kind in ("western-pairs", "tiny"):
            assert not s.text.isascii(), s.name
        if s.kind == "cjk-tables":
            assert any("\u4e00" <= c <= "\u9fff" for c in s.text), s.name
        if s.kind == "ja-kana":
            assert all(c in "、。\n" or "\u3041" <= c <= "\u30ff" for c in s.text), s.name
    assert {s.kind for s in samples.make_class_samples(tiny, sizes=(30,), cap=1,
                                                        classes={"tiny"})} == {"tiny"}


def _class_outcome(kind, size, label, right, guess):
    s = samples.Sample("zh_CN", label, size, 0, b"\xa9\xa6", "\u2502", (), kind)
    return accuracy.Outcome(s, [guess], [right], [0.0])


def test_issue_rows_calibration_and_failure_classes():
    detectors = [accuracy.Detector("mine", None, "1", True)]
    outcomes = (
        [_class_outcome("cjk-tables", "300", "gbk", True, ("gbk", "zh", 0.9, 0.8))] * 97
        + [_class_outcome("cjk-tables", "300", "gbk", False, ("cp850", "pt", 0.9, 0.8))] * 3
        + [_class_outcome("cjk-tables", "3000", "big5", False, ("gbk", "zh", 1.0, 1.0))] * 2
        + [_class_outcome("cjk-tables", "3000", "big5", True, ("big5", "zh", 1.0, 1.0))] * 98
        + [_outcome("300", "cp1252", (True,), (0.0,))] * 10)   # no confidence
    fig = accuracy.figures(outcomes, detectors)
    verdict = {r["measure"]: r["verdict"] for r in accuracy.issue_targets(fig, "mine", [])}
    tables = "CJK text with tables and symbols (GBK, Big5, GB18030, UTF-16LE)"
    assert verdict[f"{tables}, 300 B"] == "MET"     # 97%
    assert verdict[f"{tables}, 3000 B"] == "MISS"   # 98%
    assert verdict["classical Chinese (GBK, GB18030), 300 B"] == "n/a"
    assert verdict["expected calibration error of confidence, 300 B"] == "MISS"  # 0.07
    assert verdict["expected calibration error of confidence, 3000 B"] == "MET"  # 0.02
    cal = fig["calibration"]["mine"]
    assert cal["300"]["confidence"]["n"] == 100
    assert cal["300"]["confidence"]["ece"] == pytest.approx(0.07)
    assert cal["300"]["language_confidence"]["ece"] == pytest.approx(0.97 - 0.8)
    top = accuracy.failure_classes(outcomes, 0)
    assert [(r["truth"], r["guess"], r["count"]) for r in top] == [
        ("gbk", "cp850", 3), ("big5", "gbk", 2)]
    assert top[0]["text"] == "\u2502" and top[0]["got"] == b"\xa9\xa6".decode("cp850")
    assert top[0]["sizes"] == {"300": 3}


def test_smoke_run(tmp_path):
    out = tmp_path / "figures.json"
    proc = subprocess.run(
        [sys.executable, str(ROOT / "bench" / "accuracy.py"), "--smoke", "--standin",
         "--no-baseline", "--json", str(out), "--failures", "all", "--failures-limit", "2",
         "--baseline-python", f"here={sys.executable}"],
        capture_output=True, text=True, encoding="utf-8", timeout=300,
        env=dict(os.environ, PYTHONIOENCODING="utf-8"))
    assert proc.returncode == 0, proc.stderr
    for heading in ("== Targets", "== Classes of text", "== Issue 23's targets (standin;",
                    "== Issue 23's targets (sable@here;",
                    "== Calibration of sable@here's confidence", "the commonest misses"):
        assert heading in proc.stdout
    fig = json.loads(out.read_text("utf-8"))
    assert fig["meta"]["smoke"] and fig["samples"]
    assert set(fig["detectors"]) == {"standin", "sable@here"}
    assert {"cjk-tables", "tiny", "mixed"} <= set(fig["classes"])
    assert set(fig["calibration"]["sable@here"]) == {"tiny", "30", "300", "3000"}


def test_baseline_labels_come_from_the_spec_or_the_venvs_record(tmp_path):
    (tmp_path / "bin").mkdir()
    python = tmp_path / "bin" / "python"
    python.symlink_to(sys.executable)   # a venv's python links out of the venv
    (tmp_path / "sable-commit").write_text("b4a85cc0123456789\n")
    names = [w.name for w in accuracy.baseline_workers(
        [str(python), f"main={python}", "other=/no/such/bin/python"])]
    assert names == ["sable@b4a85cc", "sable@main", "sable@other"]
