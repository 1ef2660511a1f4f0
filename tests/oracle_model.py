"""Pure-Python reference model of NgramModel (construction, score, quality).

Every float is computed with Python floats (IEEE doubles, round to nearest)
in the same operation order as the native code, so the results of the two
must agree bit for bit. Only well-formed input is modelled here; argument
errors are checked by the tests directly.
"""

PROP_CLASSIFIED = 0x01
PROP_LETTER = 0x02
PROP_BAD = 0x04
PROP_SYMBOL = 0x08
PROP_IN_LETTERS = 0x10

CACHE_BOUND = 0x10000
SPACE = 0x20
# Added to the rejection ceiling of quality (kCeilingSlack of the native model).
CEILING_SLACK = 1e-9


def _weight(value):
    # The interpreter's float conversion: bool, int, float, __float__/__index__.
    return float(value)


def pair_factor(previous, current):
    return 4 if previous > 127 or current > 127 else 1


class OracleModel:
    def __init__(self, letters, pairs):
        self.letter_set = {ord(ch) for ch in letters}
        self.pairs = {}
        self.max_weight = 1.0
        for text, weight in pairs:
            w = _weight(weight)
            if w > self.max_weight:  # NaN never compares greater
                self.max_weight = w
            if len(text) >= 2:
                self.pairs[(ord(text[0]), ord(text[1]))] = w
        # scalar -> property byte, only for scalars below CACHE_BOUND
        self.cache = {}

    def pair_weight(self, previous, current):
        return self.pairs.get((previous, current), 0.0)

    # ------------------------------------------------------------------ score
    def _base(self, scalars, letter_of):
        """Base score over a scalar sequence.

        letter_of(s) -> (folded scalar, counts as a known letter).
        """
        previous = None
        letters = nonspace = factors = 0
        weighted = 0.0
        for s in scalars:
            current, known = letter_of(s)
            if current != SPACE:
                nonspace += 1
                if known:
                    letters += 1
            if previous is not None and not (previous == SPACE and current == SPACE):
                f = pair_factor(previous, current)
                w = self.pair_weight(previous, current)
                factors += f
                weighted = weighted + float(f) * w
            previous = current
        pair_part = (weighted * 0.75) / float(factors if factors else 1)
        letter_part = (float(letters) * 0.25) / float(nonspace if nonspace else 1)
        return pair_part + letter_part

    def score(self, text, bad, symbols):
        bad = float(bad)
        symbols = float(symbols)
        if text:
            m = self._base(
                (ord(c) for c in text),
                lambda s: (s, s != SPACE and s in self.letter_set),
            )
        else:
            m = 0.0
        return (m + (-5.0 * bad)) + (-3.0 * symbols)

    # ---------------------------------------------------------------- quality
    def pending(self, raw, lower):
        """Scalars that a quality call on (raw, lower) must ask classify about."""
        out = {}
        for ch in raw + lower:
            s = ord(ch)
            if s >= CACHE_BOUND or s not in self.cache:
                out[s] = None
        return list(out)

    def property_byte(self, scalar, record):
        letter, bad, symbol = record
        byte = PROP_CLASSIFIED
        if letter:
            byte |= PROP_LETTER
        if bad:
            byte |= PROP_BAD
        if symbol:
            byte |= PROP_SYMBOL
        if scalar in self.letter_set:
            byte |= PROP_IN_LETTERS
        return byte

    def quality(self, raw, lower, classify, minimum=None):
        pending = self.pending(raw, lower)
        call_map = {}
        if pending:
            records = list(classify("".join(map(chr, pending))))
            if len(records) != len(pending):
                raise ValueError("one property record per scalar is required")
            for s, rec in zip(pending, records):
                byte = self.property_byte(s, tuple(bool(x) for x in rec))
                if s < CACHE_BOUND:
                    self.cache[s] = byte
                else:
                    call_map[s] = byte

        def prop(s):
            return self.cache[s] if s < CACHE_BOUND else call_map[s]

        raw_count = bad_count = symbol_count = 0
        for ch in raw:
            p = prop(ord(ch))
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

        if lower:
            def fold(s):
                p = prop(s)
                current = s if p & PROP_LETTER else SPACE
                return current, bool(p & PROP_IN_LETTERS)

            base = self._base((ord(c) for c in lower), fold)
        else:
            base = 0.0
        return ((base - bad_term) - symbol_term, bad_share)
