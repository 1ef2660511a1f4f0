"""Pure-Python reference model of NgramModel (construction, score, quality).

Every float is computed with Python floats (IEEE doubles, round to nearest)
in the same operation order as the native code, so the results of the two
must agree bit for bit. Only well-formed input is modelled here; argument
errors are checked by the tests directly.

The walks are written the way one would write the algorithm in plain Python,
without tricks: iterate the characters, look pairs up in a dict keyed by the
two-character string, keep classifications in a 65,536-byte bytearray. The
benchmark times the module against this very class, so it stays that plain:
a slower model here would make the module look faster than it is.
"""

PROP_CLASSIFIED = 0x01
PROP_LETTER = 0x02
PROP_BAD = 0x04
PROP_SYMBOL = 0x08
PROP_IN_LETTERS = 0x10

CACHE_BOUND = 0x10000
# Added to the rejection ceiling of quality (kCeilingSlack of the native model).
CEILING_SLACK = 1e-9


def _base(weighted, factors, letters, nonspace):
    pair_part = (weighted * 0.75) / float(factors if factors else 1)
    letter_part = (float(letters) * 0.25) / float(nonspace if nonspace else 1)
    return pair_part + letter_part


class OracleModel:
    def __init__(self, letters, pairs):
        self.letters = set(letters)
        self.pairs = {}
        self.max_weight = 1.0
        for text, weight in pairs:
            # The interpreter's float conversion: bool, int, float, __float__/__index__.
            w = float(weight)
            if w > self.max_weight:  # NaN never compares greater
                self.max_weight = w
            if len(text) >= 2:
                self.pairs[text[:2]] = w
        # property byte per scalar below CACHE_BOUND; 0 until classified
        self.cache = bytearray(CACHE_BOUND)

    # ------------------------------------------------------------------ score
    def score(self, text, bad, symbols):
        bad = float(bad)
        symbols = float(symbols)
        m = 0.0
        if text:
            letters = self.letters
            pairs = self.pairs
            previous = None
            letter_count = nonspace = factors = 0
            weighted = 0.0
            for c in text:
                if c != " ":
                    nonspace += 1
                    if c in letters:
                        letter_count += 1
                elif previous == " ":
                    continue  # a run of spaces is one word break
                if previous is not None:
                    f = 4 if previous > "\x7f" or c > "\x7f" else 1
                    factors += f
                    weighted = weighted + float(f) * pairs.get(previous + c, 0.0)
                previous = c
            m = _base(weighted, factors, letter_count, nonspace)
        return (m + (-5.0 * bad)) + (-3.0 * symbols)

    # ---------------------------------------------------------------- quality
    def _pending(self, raw, lower):
        """Characters a quality call on (raw, lower) must ask classify about,
        in order of first appearance."""
        cache = self.cache
        out = {}
        for text in (raw, lower):
            for ch in text:
                o = ord(ch)
                if o >= CACHE_BOUND or not cache[o]:
                    out[ch] = None
        return "".join(out)

    def pending(self, raw, lower):
        """Scalars that a quality call on (raw, lower) must ask classify about."""
        return [ord(ch) for ch in self._pending(raw, lower)]

    def property_byte(self, ch, record):
        letter, bad, symbol = record
        byte = PROP_CLASSIFIED
        if letter:
            byte |= PROP_LETTER
        if bad:
            byte |= PROP_BAD
        if symbol:
            byte |= PROP_SYMBOL
        if ch in self.letters:
            byte |= PROP_IN_LETTERS
        return byte

    def quality(self, raw, lower, classify, minimum=None):
        cache = self.cache
        # properties of the scalars above the cache, for this call only
        high = {}
        query = self._pending(raw, lower)
        if query:
            records = list(classify(query))
            if len(records) != len(query):
                raise ValueError("one property record per scalar is required")
            for ch, record in zip(query, records):
                o = ord(ch)
                if o < CACHE_BOUND:
                    cache[o] = self.property_byte(ch, record)
                else:
                    high[o] = self.property_byte(ch, record)

        raw_count = bad_count = symbol_count = 0
        for ch in raw:
            o = ord(ch)
            p = cache[o] if o < CACHE_BOUND else high[o]
            raw_count += 1
            if p & PROP_BAD:
                bad_count += 1
            if p & PROP_SYMBOL:
                symbol_count += 1
        divisor = float(raw_count) if raw_count else 1.0
        bad_share = float(bad_count) / divisor
        bad_term = 5.0 * bad_share
        symbol_term = (float(symbol_count) * 3.0) / divisor

        if minimum is not None:
            minimum = float(minimum)
            ceiling = self.max_weight * 0.75
            ceiling = ceiling + 0.25
            ceiling = ceiling - (symbol_term + bad_term)
            ceiling = ceiling + CEILING_SLACK
            self.last_ceiling = ceiling
            if minimum > ceiling:
                return None

        base = 0.0
        if lower:
            pairs = self.pairs
            previous = None
            letter_count = nonspace = factors = 0
            weighted = 0.0
            for ch in lower:
                o = ord(ch)
                p = cache[o] if o < CACHE_BOUND else high[o]
                # non-letters are word breaks, and a run of them is one
                if p & PROP_LETTER and ch != " ":
                    nonspace += 1
                    if p & PROP_IN_LETTERS:
                        letter_count += 1
                    current = ch
                elif previous == " ":
                    continue
                else:
                    current = " "
                if previous is not None:
                    f = 4 if previous > "\x7f" or current > "\x7f" else 1
                    factors += f
                    weighted = weighted + float(f) * pairs.get(previous + current, 0.0)
                previous = current
            base = _base(weighted, factors, letter_count, nonspace)
        return ((base - bad_term) - symbol_term, bad_share)
