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


# Rules longer than the letters that name a text's likely languages are
# looked for in: in UTF-16 and UTF-8 its first fifty characters above ASCII
# are box drawing, not letters.
_RULE = "─" * 24
TABLE_WIDE = (
    f"┌{_RULE}┬{_RULE}┐\n"
    "│ 参数                   │ 输入的文件名           │\n"
    f"├{_RULE}┼{_RULE}┤\n"
    "│ 返回                   │ 处理后的结果           │\n"
    f"└{_RULE}┴{_RULE}┘\n"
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
        (TABLE_WIDE, "utf-16-le"),
        (TABLE_WIDE, "utf-16-be"),
        (TABLE_WIDE, "utf-8"),
        (TABLE_WIDE, "gbk"),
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


# The Shiji's account of the feast at Hongmen, as TeX Live's zhlipsum
# carries it: long enough (over 800 Han characters) for the check that
# letters out of order rate no worse than in order, which models of the
# modern language cannot tell apart on classical prose.
SHIJI = (
    "沛公默然，曰：「固不如也，且為之柰何？」張良曰：「請往謂項伯，言沛公不敢背項王也。」沛公曰：「君安與項伯有故？」"
    "張良曰：「秦時與臣游，項伯殺人，臣活之。今事有急，故幸來告良。」沛公曰「孰與君少長？」良曰：「長於臣。」沛公曰「"
    "君為我呼入，吾得兄事之。」張良出，要項伯。項伯即入見沛公。沛公奉卮酒為壽，約為婚姻，曰：「吾入關，秋豪不敢有所近"
    "，籍吏民，封府庫，而待將軍。所以遣將守關者，備他盜之出入與非常也。日夜望將軍至，豈敢反乎！願伯具言臣之不敢倍德也"
    "。」項伯許諾。謂沛公曰：「旦日不可不蚤自來謝項王。」沛公曰：「諾。」於是項伯復夜去，至軍中，具以沛公言報項王。因"
    "言曰：「沛公不先破關中，公豈敢入乎？今人有大功而擊之，不義也，不如因善遇之。」項王許諾。\n"
    "沛公旦日從百餘騎來見項王，至鴻門，謝曰：「臣與將軍戮力而攻秦，將軍戰河北，臣戰河南，然不自意能先入關破秦，得復見"
    "將軍於此。今者有小人之言，令將軍與臣有郤。」項王曰：「此沛公左司馬曹無傷言之；不然，籍何以至此。」項王即日因留沛"
    "公與飲。項王、項伯東向坐。亞父南向坐。亞父者，范增也。沛公北向坐，張良西向侍。范增數目項王，舉所佩玉珪以示之者三"
    "，項王默然不應。范增起，出召項莊，謂曰：「君王為人不忍，若入前為壽，壽畢，請以劍舞，因擊沛公於坐，殺之。不者，若"
    "屬皆且為所虜。」莊則入為壽，壽畢，曰：「君王與沛公飲，軍中無以為樂，請以劍舞。」項王曰：「諾。」項莊拔劍起舞，項"
    "伯亦拔劍起舞，常以身翼蔽沛公，莊不得擊。於是張良至軍門，見樊噲。樊噲曰：「今日之事何如？」良曰：「甚急。今者項莊"
    "拔劍舞，其意常在沛公也。」噲曰：「此迫矣，臣請入，與之同命。」噲即帶劍擁盾入軍門。交戟之衛士欲止不內，樊噲側其盾"
    "以撞，衛士仆地，噲遂入，披帷西向立，瞋目視項王，頭髮上指，目眥盡裂。項王按劍而跽曰：「客何為者？」張良曰：「沛公"
    "之參乘樊噲者也。」項王曰：「壯士，賜之卮酒。」則與斗卮酒。噲拜謝，起，立而飲之。項王曰：「賜之彘肩。」則與一生彘"
    "肩。樊噲覆其盾於地，加彘肩上，拔劍切而啗之。項王曰：「壯士，能復飲乎？」樊噲曰：「臣死且不避，卮酒安足辭！夫秦王"
    "有虎狼之心，殺人如不能舉，刑人如恐不勝，天下皆叛之。懷王與諸將約曰『先破秦入咸陽者王之』。今沛公先破秦入咸陽，豪"
    "毛不敢有所近，封閉宮室，還軍霸上，以待大王來。故遣將守關者，備他盜出入與非常也。勞苦而功高如此，未有封侯之賞，而"
    "聽細說，欲誅有功之人。此亡秦之續耳，竊為大王不取也。」項王未有以應，曰：「坐。」樊噲從良坐。坐須臾，沛公起如廁，"
    "因招樊噲出。\n"
    "沛公已出，項王使都尉陳平召沛公。沛公曰：「今者出，未辭也，為之柰何？」樊噲曰：「大行不顧細謹，大禮不辭小讓。如今"
    "人方為刀俎，我為魚肉，何辭為。」於是遂去。乃令張良留謝。良問曰：「大王來何操？」曰：「我持白璧一雙，欲獻項王，玉"
    "斗一雙，欲與亞父，會其怒，不敢獻。公為我獻之」張良曰：「謹諾。」當是時，項王軍在鴻門下，沛公軍在霸上，相去四十里"
    "。沛公則置車騎，脫身獨騎，與樊噲、夏侯嬰、靳彊、紀信等四人持劍盾步走，從酈山下，道芷陽閒行。沛公謂張良曰：「從此"
    "道至吾軍，不過二十里耳。度我至軍中，公乃入。\n"
)


@pytest.mark.parametrize(
    ("text", "codec"),
    [(CLASSICAL_HANS, "gbk"), (CLASSICAL, "big5"), (SHIJI, "gbk"), (SHIJI, "gb18030"), (SHIJI, "big5")],
)
def test_classical_chinese(text: str, codec: str) -> None:
    assert _right(text.encode(codec), text).language == "zh"


@pytest.mark.parametrize(
    ("text", "codec"),
    [
        # Manual pages: a few CJK words among ASCII options and names.
        ("- 参见文件 <sysexits.h> 。\nexi", "gb18030"),
        ('"trap exit SIGINT" があるなら', "cp932"),
    ],
)
def test_a_few_cjk_words_among_ascii(text: str, codec: str) -> None:
    _right(text.encode(codec), text)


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
        # A message catalog's header: Mac Roman's í between two spaces, not
        # windows-1252's lone apostrophe.
        ("Last-Translator: Sveinn í Felli Language-Team: Icelandic Language: is "
         "MIME-Version: 1.0 Content-Type: text/plain; charset=UTF-8", "mac-roman"),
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
