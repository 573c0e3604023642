#!/usr/bin/env python3
"""Reference date and time conversions from Python's datetime, for random instants and texts.

Usage: datetime_ref.py SEED COUNT
Lines:
  ft TICKS ISO YEAR MONTH WEEKDAY DAY HOUR MINUTE SECOND MS   100-ns ticks since 1601 (weekday 0 = Sunday)
  dc NANOSECONDS ISO                                         nanoseconds since 2000
  dt SECONDS ISO                                             seconds since 1970
  parse TEXT FILETIME DCTIME DATETIME                        expected converter results (0 = no value)
"""
import datetime as dt
import random
import sys

EPOCH_1601 = dt.datetime(1601, 1, 1)
EPOCH_1970 = dt.datetime(1970, 1, 1)
EPOCH_2000 = dt.datetime(2000, 1, 1)
TICKS_PER_SECOND = 10**7
MAX_TICKS = (dt.datetime(9999, 12, 31, 23, 59, 59) - EPOCH_1601) // dt.timedelta(seconds=1) * TICKS_PER_SECOND


def whole_seconds(t, epoch):
    delta = t - epoch
    return delta.days * 86400 + delta.seconds


def iso(t, fraction, digits):
    text = t.replace(microsecond=0).isoformat()
    if fraction:
        text += "." + f"{fraction:0{digits}d}".rstrip("0")
    return text


def filetime_line(rng):
    ticks = rng.randrange(0, MAX_TICKS)
    t = EPOCH_1601 + dt.timedelta(microseconds=ticks // 10)
    weekday = t.isoweekday() % 7
    print("ft", ticks, iso(t, ticks % TICKS_PER_SECOND, 7), t.year, t.month, weekday, t.day, t.hour,
          t.minute, t.second, t.microsecond // 1000)


def dctime_line(rng):
    ns = rng.randrange(-2**63, 2**63)
    seconds, fraction = divmod(ns, 10**9)
    print("dc", ns, iso(EPOCH_2000 + dt.timedelta(seconds=seconds), fraction, 9))


def datetime_line(rng):
    seconds = rng.randrange(0, 2**32)
    print("dt", seconds, iso(EPOCH_1970 + dt.timedelta(seconds=seconds), 0, 0))


def number(rng, value, width):
    # Fields may come without leading zeros.
    return f"{value:0{width}d}" if rng.random() < 0.8 else str(value)


def parse_line(rng):
    # Half of the instants near the years that seconds since 1970 and nanoseconds since 2000 reach.
    year = rng.randrange(1601, 10000) if rng.random() < 0.5 else rng.randrange(1965, 2300)
    t = dt.datetime(year, rng.randrange(1, 13), 1) + dt.timedelta(
        days=rng.randrange(31), seconds=rng.randrange(86400))
    with_seconds = rng.random() < 0.8
    if not with_seconds:
        t = t.replace(second=0)
    text = (f"{number(rng, t.year, 4)}-{number(rng, t.month, 2)}-{number(rng, t.day, 2)}"
            f"T{number(rng, t.hour, 2)}:{number(rng, t.minute, 2)}")
    if with_seconds:
        text += ":" + number(rng, t.second, 2)

    digits = "".join(rng.choice("0123456789") for _ in range(rng.choice([0, 0, 1, 3, 7, 9, 12])))
    if digits:
        text += "." + digits
    ns = int((digits + "0" * 9)[:9])

    offset = 0
    zone = rng.choice(["", "Z", "+hh", "+hhmm", "+hh:mm"])
    if zone.startswith("+"):
        hours, minutes = rng.randrange(24), rng.randrange(60) if "mm" in zone else 0
        sign = rng.choice("+-")
        text += sign + zone[1:].replace("hh", f"{hours:02d}").replace("mm", f"{minutes:02d}")
        offset = (hours * 3600 + minutes * 60) * (1 if sign == "+" else -1)
    elif zone:
        text += zone

    utc_seconds = whole_seconds(t, EPOCH_1601) - offset
    filetime = utc_seconds * TICKS_PER_SECOND + ns // 100
    if filetime < 0:
        filetime = 0
    dctime = (whole_seconds(t, EPOCH_2000) - offset) * 10**9 + ns
    if not -2**63 <= dctime < 2**63:
        dctime = 0
    # Seconds since 1970 ignore the zone.
    seconds = whole_seconds(t, EPOCH_1970)
    if not 0 <= seconds < 2**32:
        seconds = 0
    print("parse", text, filetime, dctime, seconds)


def main():
    rng = random.Random(int(sys.argv[1]))
    for _ in range(int(sys.argv[2])):
        filetime_line(rng)
        dctime_line(rng)
        datetime_line(rng)
        parse_line(rng)


if __name__ == "__main__":
    main()
