"""Write the sample files of examples/samples/, each text in its own encoding.

    python examples/make_samples.py          # (re)write the samples
    python examples/make_samples.py --check  # exit 1 if a sample on disk differs

The texts live here, so the samples can always be rebuilt byte for byte.
"""

from __future__ import annotations

import argparse
import sys
from pathlib import Path

SAMPLES_DIR = Path(__file__).resolve().parent / "samples"

# file name -> (encoding, language (ISO 639-1), text)
SAMPLES: dict[str, tuple[str, str, str]] = {
    "french-utf8.txt": (
        "utf-8", "fr",
        "Ce matin, la boulangère a ouvert plus tôt que d'habitude. Les élèves "
        "de l'école voisine sont passés acheter des croissants avant la "
        "première leçon, et le café de la place était déjà plein de gens qui "
        "parlaient de la fête de samedi.\n\n"
        "Après le déjeuner, le ciel s'est couvert et une pluie fine est tombée "
        "sur les toits. Les vieux joueurs de cartes sont restés à l'intérieur, "
        "près de la fenêtre, à regarder passer les vélos.\n",
    ),
    "french-cp1252.txt": (
        "cp1252", "fr",
        "L’été dernier, nous avons loué une petite maison près de la rivière "
        "pour 450 € la semaine. Le propriétaire, un homme très sympathique, "
        "nous a offert une bouteille de vin et un gâteau aux pêches. "
        "« Revenez quand vous voulez », nous a-t-il dit.\n\n"
        "Sa sœur tient le seul restaurant du village ; on y mange très bien, "
        "et l’on y parle encore plus qu’on n’y mange.\n",
    ),
    "english-utf16le.txt": (
        "utf-16-le", "en",
        "The river was high after the storm, and the ferry did not run that "
        "morning. People waited on the bank with their bicycles and baskets, "
        "talking about the bridge that the council has promised to build for "
        "twenty years.\n\n"
        "Around noon the water began to fall, the ferryman lit his pipe, and "
        "the first crossing of the day was full of cheerful complaints.\n",
    ),
    "russian-koi8r.txt": (
        "koi8-r", "ru",
        "Осенью в нашем лесу много грибов и ягод. Мы встаём рано утром, берём "
        "корзины и идём по узкой тропинке к старому озеру. Бабушка знает все "
        "хорошие места и всегда находит больше, чем мы.\n\n"
        "Вечером мы сидим на кухне, пьём чай с вареньем и слушаем её истории "
        "о том, какой была деревня много лет назад.\n",
    ),
    "russian-cp1251.txt": (
        "cp1251", "ru",
        "Зимой наша улица похожа на белую реку. Дети катаются на санках с "
        "горки возле школы, а взрослые расчищают дорожки и разговаривают о "
        "том, когда же наконец придёт весна.\n\n"
        "В субботу мы всей семьёй ходили в театр. Спектакль был длинный, но "
        "очень интересный, и домой мы вернулись поздно, уставшие и довольные.\n",
    ),
    "japanese-shiftjis.txt": (
        "shift_jis", "ja",
        "きのうは朝から雨が降っていました。私は駅の近くの図書館に行って、"
        "昼まで静かに本を読みました。\n\n"
        "午後になると雨がやんで、空がとても明るくなりました。帰りに友だちと"
        "喫茶店に入って、温かいコーヒーを飲みながら、夏休みの旅行について"
        "話しました。\n",
    ),
}


def expected(name: str) -> bytes:
    encoding, _language, text = SAMPLES[name]
    return text.encode(encoding)


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true",
                        help="compare the samples on disk instead of writing them")
    args = parser.parse_args(argv)
    stale = []
    for name in SAMPLES:
        path = SAMPLES_DIR / name
        if args.check:
            if not path.is_file() or path.read_bytes() != expected(name):
                stale.append(name)
        else:
            SAMPLES_DIR.mkdir(exist_ok=True)
            path.write_bytes(expected(name))
    for name in stale:
        print(f"{name}: differs from make_samples.py", file=sys.stderr)
    return 1 if stale else 0


if __name__ == "__main__":
    sys.exit(main())
