#!/usr/bin/python3
"""The JSON number texts of the symbol services, written down again in Python from their rules, and the
checks the host test makes of the module's output.

  float_text(x)            the text of a 32-bit float in a value view (8 decimals at most, 7
                           significant digits from 1 up to six integer digits, %g at 2^31 and beyond)
  check_double(text, x)    a reply's double: read by strtod it is x bit for bit; its digits and exponent
                           are repr's, but for Grisu2's known misses: a longer form, or as many digits
                           with the last one off by one
  values()                 the table of doubles and floats the host test sets and reads back

usage: json_number_ref.py values                 prints "hex-of-double" per line for --memory
       json_number_ref.py floats                 prints "hex-of-float" per line for --memory
       json_number_ref.py check-doubles REPLY    REPLY: the JSON array the service gave for the doubles
       json_number_ref.py check-floats REPLY     REPLY: a view of the floats (REAL texts)
       json_number_ref.py check-widened REPLY    REPLY: the service's array of the floats (widened)
"""
import json
import math
import struct
import sys

DOUBLES = [1.5, 100.0, 1500.25, 0.1, 1e-6, 1.5e-7, 1e21, 123456789.125, 2.0 ** 60, 5e-324,
           1.7976931348623157e308, -0.0, -2.5, 1 / 3, 2 / 3, 0.3, 1e22, 4.35, 9007199254740993.0, 1e-300]
FLOATS = [1.1, 0.1, -2.5, 3.0, -0.0, 12345.678, 1 / 3, 1e-6, 1e-8, 1e-9, 3e9, 16777216.0, 1234567.5,
          999999.94, 2147483520.0, 3.4028235e38, float("nan"), float("inf"), -float("inf"), 0.5]


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def float_text(x, m=324):
    """A 32-bit float as the value view writes it."""
    bits = struct.unpack("<I", struct.pack("<f", x))[0]
    if bits & 0x7FFFFFFF >= 0x7F800000:
        return "null"
    d = min(m, 8)
    x = f32(x)
    if bits & 0x7FFFFFFF == 0:
        return ("-" if bits >> 31 else "") + "0.0"
    if x <= -2147483648.0 or x >= 2147483648.0:
        return "%.*g" % (d, x)
    sign = ""
    if x < 0:
        sign, x = "-", -x
    v = float(x)
    if v >= 1:
        e = int(math.log10(v))
        if e + 1 <= 6:
            s = 10.0 ** (6 - e)
            v = math.floor(v * s + 0.5) / s
    p = 10.0 ** d
    w = math.floor(v * p + 0.5) / p
    i = int(w)
    f = w - i
    text = sign + str(i)
    if m <= 0:
        return text
    k = int(f * p + 0.5)
    fraction = ("%0*d" % (d, k)).rstrip("0") or "0"
    return text + "." + fraction


def digits_exponent(text):
    """Significant digits and the decimal exponent of a number text (1.5e-7 -> ("15", -7))."""
    mantissa, _, exp = text.lower().lstrip("-").partition("e")
    whole, _, frac = mantissa.partition(".")
    digits = (whole + frac).lstrip("0")
    lead = len(whole + frac) - len((whole + frac).lstrip("0"))
    exponent = int(exp or 0) + len(whole) - 1 - lead
    return digits.rstrip("0") or "0", exponent


def check_double(text, x):
    """None when the text is right for x, else why not."""
    if math.isnan(x) or math.isinf(x):
        return None if text == "null" else f"{x}: {text} is not null"
    back = float(text)
    if struct.pack("<d", back) != struct.pack("<d", x):
        return f"{x!r}: {text} reads back as {back!r}"
    if x == 0:
        return None
    ours, want = digits_exponent(text), digits_exponent(repr(x))
    if ours == want or len(ours[0]) > len(want[0]):
        return None  # repr's digits, or Grisu2's longer form
    # As short as repr: Grisu2 may miss the closest digits by one in the last place.
    if ours[1] == want[1] and len(ours[0]) == len(want[0]) and abs(int(ours[0]) - int(want[0])) == 1:
        return None
    return f"{x!r}: {text} has digits {ours}, repr {want}"


def hex_of(fmt, values):
    return "".join(struct.pack(fmt, v).hex() for v in values)


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    what = sys.argv[1]
    if what == "values":
        print(hex_of("<d", DOUBLES))
        return 0
    if what == "floats":
        print(hex_of("<f", FLOATS))
        return 0
    reply = sys.argv[2]
    failures = []
    if what == "check-doubles":
        texts = json_texts(reply)
        if len(texts) != len(DOUBLES):
            failures.append(f"{len(texts)} numbers for {len(DOUBLES)} doubles")
        failures += [e for e in (check_double(t, x) for t, x in zip(texts, DOUBLES)) if e]
    elif what == "check-widened":
        texts = json_texts(reply)
        if len(texts) != len(FLOATS):
            failures.append(f"{len(texts)} numbers for {len(FLOATS)} floats")
        failures += [e for e in (check_double(t, float(f32(x))) for t, x in zip(texts, FLOATS)) if e]
    elif what == "check-floats":
        texts = json_texts(reply)
        if len(texts) != len(FLOATS):
            failures.append(f"{len(texts)} numbers for {len(FLOATS)} floats")
        failures += [f"{x!r}: {t} where {float_text(x)}" for t, x in zip(texts, FLOATS) if t != float_text(x)]
    else:
        print(__doc__)
        return 2
    for f in failures:
        print(f"FAIL: {f}")
    print(f"{what}: {len(texts) - len(failures)} of {len(texts)} right")
    return 1 if failures else 0


def json_texts(reply):
    """The number texts of a flat JSON array, as written (json.loads would round them)."""
    texts = []
    json.loads(reply, parse_float=lambda s: texts.append(s), parse_int=lambda s: texts.append(s),
               parse_constant=lambda s: texts.append(s))
    # null elements are not numbers: put them back in their places.
    body = reply.strip()[1:-1]
    out, it = [], iter(texts)
    for part in body.split(","):
        out.append("null" if part.strip() == "null" else next(it))
    return out


if __name__ == "__main__":
    sys.exit(main())
