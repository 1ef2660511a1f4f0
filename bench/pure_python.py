"""A plain Python character-pair model, the baseline that the benchmark times
``NgramModel.score`` and ``NgramModel.quality`` against.

It follows the same algorithm step for step (same counters, same order of
floating-point operations), written the way one would write it in Python
without tricks: iterate characters, look pairs up in a dict keyed by the
two-character string, keep classifications in a 65,536-byte bytearray.
"""

PROP_CLASSIFIED = 0x01
PROP_LETTER = 0x02
PROP_BAD = 0x04
PROP_SYMBOL = 0x08
PROP_IN_LETTERS = 0x10
CACHE_BOUND = 0x10000


class PurePythonModel:
    def __init__(self, letters, pairs):
        self.letters = set(letters)
        self.pairs = {}
        self.max_weight = 1.0
        for text, weight in pairs:
            weight = float(weight)
            if weight > self.max_weight:
                self.max_weight = weight
            if len(text) >= 2:
                self.pairs[text[:2]] = weight
        self.cache = bytearray(CACHE_BOUND)

    # -- score --------------------------------------------------------------

    def score(self, text, bad, symbols):
        letters = self.letters
        pairs = self.pairs
        prev = None
        letter_count = non_space = factor_total = 0
        weighted = 0.0
        for c in text:
            if c != " ":
                if c in letters:
                    letter_count += 1
                non_space += 1
                if prev is None:
                    prev = c
                    continue
            elif prev is None or prev == " ":
                prev = c
                continue
            f = 4 if (prev > "\x7f" or c > "\x7f") else 1
            factor_total += f
            weighted += float(f) * pairs.get(prev + c, 0.0)
            prev = c
        if not text:
            m = 0.0
        else:
            a = (letter_count * 0.25) / max(non_space, 1)
            b = (weighted * 0.75) / max(factor_total, 1)
            m = b + a
        return (m + (-5.0 * bad)) + (-3.0 * symbols)

    # -- quality ------------------------------------------------------------

    def _resolve(self, raw, lower, classify):
        cache = self.cache
        pending = set()
        for text in (raw, lower):
            for ch in text:
                o = ord(ch)
                if o >= CACHE_BOUND or not cache[o]:
                    pending.add(ch)
        high = {}
        if not pending:
            return high
        query = "".join(pending)
        records = list(classify(query))
        if len(records) != len(query):
            raise ValueError("one property record per scalar is required")
        letters = self.letters
        for ch, (letter, is_bad, symbol) in zip(query, records):
            p = (PROP_CLASSIFIED
                 | (PROP_LETTER if letter else 0)
                 | (PROP_BAD if is_bad else 0)
                 | (PROP_SYMBOL if symbol else 0)
                 | (PROP_IN_LETTERS if ch in letters else 0))
            o = ord(ch)
            if o < CACHE_BOUND:
                cache[o] = p
            else:
                high[o] = p
        return high

    def quality(self, raw, lower, classify, minimum=None):
        high = self._resolve(raw, lower, classify)
        cache = self.cache

        count = bad = sym = 0
        for ch in raw:
            o = ord(ch)
            p = cache[o] if o < CACHE_BOUND else high[o]
            count += 1
            if p & PROP_BAD:
                bad += 1
            if p & PROP_SYMBOL:
                sym += 1
        divisor = float(count) if count else 1.0
        bad_share = bad / divisor
        bad_term = 5.0 * bad_share
        symbol_term = (sym * 3.0) / divisor

        if minimum is not None:
            ceiling = self.max_weight * 0.75
            ceiling = ceiling + 0.25
            ceiling = ceiling - (symbol_term + bad_term)
            ceiling = ceiling + 1e-9
            if minimum > ceiling:
                return None

        base = 0.0
        if lower:
            pairs = self.pairs
            prev = None
            letter_count = non_space = factor_total = 0
            weighted = 0.0
            for ch in lower:
                o = ord(ch)
                p = cache[o] if o < CACHE_BOUND else high[o]
                cur = ch if p & PROP_LETTER else " "
                if cur != " ":
                    non_space += 1
                    if p & PROP_IN_LETTERS:
                        letter_count += 1
                if prev is not None and not (prev == " " and cur == " "):
                    f = 4 if (prev > "\x7f" or cur > "\x7f") else 1
                    factor_total += f
                    weighted = weighted + float(f) * pairs.get(prev + cur, 0.0)
                prev = cur
            pair_part = (0.75 * weighted) / (float(factor_total) if factor_total else 1.0)
            letter_part = (0.25 * letter_count) / (float(non_space) if non_space else 1.0)
            base = pair_part + letter_part
        return ((base - bad_term) - symbol_term, bad_share)
