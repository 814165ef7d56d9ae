#!/usr/bin/env python3
"""The markdown tables of bench/machine_use.md from the JSON lines that
bench/machine_use.py appends to DIR/results.jsonl.

Usage: python3 bench/machine_use_report.py DIR/results.jsonl
"""
import collections
import json
import statistics
import sys


def threads(dec, enc):
    name = lambda n: "ffmpeg's" if n == 0 else str(n)
    return f"{name(dec)} / {name(enc)}"


def figure(values, digits=2):
    """Median, and the spread in brackets when there is more than one."""
    med = statistics.median(values)
    if len(values) == 1:
        return f"{med:.{digits}f}"
    return f"{med:.{digits}f} ({min(values):.{digits}f}-{max(values):.{digits}f})"


def loads(records):
    values = [r["load"] for r in records]
    return f"{min(values):.1f}-{max(values):.1f}"


def same(records):
    checked = [r["same"] for r in records if "same" in r]
    if not checked:
        return "-"
    return "yes" if all(checked) else "**no**"


def grouped(records, kind, keys):
    groups = collections.OrderedDict()
    for r in records:
        if r["kind"] == kind:
            groups.setdefault(tuple(r[k] for k in keys), []).append(r)
    return groups


def start_tables(records):
    for (version, cores), rows in grouped(records, "start", ["ffmpeg", "cores"]).items():
        print(f"\n### One frame: the encoder's start, ffmpeg {version}, {cores} cores "
              f"(load average {loads(rows)})\n")
        cases = grouped(rows, "start", ["clip", "profile"])
        counts = sorted({r["enc"] for r in rows}, key=lambda n: n or 999)
        print("| clip, profile | " + " | ".join(
            "encoder " + threads(0, n).split(" / ")[1] for n in counts) + " |")
        print("|---|" + "---|" * len(counts))
        for (clip, profile), case in cases.items():
            cells = []
            for n in counts:
                runs = [r for r in case if r["enc"] == n]
                if not runs:
                    cells.append("-")
                    continue
                cells.append("%s s, %d MiB" % (figure([r["wall"] for r in runs]),
                                               max(r["rss"] for r in runs) // 1024))
            print(f"| {clip} {profile} | " + " | ".join(cells) + " |")


def single_tables(records):
    for (version, cores), rows in grouped(records, "single", ["ffmpeg", "cores"]).items():
        print(f"\n### One conversion alone, ffmpeg {version}, {cores} cores "
              f"(load average {loads(rows)})\n")
        print("| clip, profile | threads decoder / encoder | wall s | to first frame s | "
              "CPU s | peak RSS MiB | wall / default | same frames |")
        print("|---|---|---|---|---|---|---|---|")
        for (clip, profile), case in grouped(rows, "single", ["clip", "profile"]).items():
            by_threads = grouped(case, "single", ["dec", "enc"])
            default = statistics.median(r["wall"] for r in by_threads.get((0, 0), case))
            for (dec, enc), runs in by_threads.items():
                walls = [r["wall"] for r in runs]
                firsts = [r["first"] for r in runs if r.get("first") is not None]
                print(f"| {clip} {profile} | {threads(dec, enc)} | {figure(walls)} | "
                      f"{figure(firsts) if firsts else '-'} | "
                      f"{figure([r['cpu'] for r in runs], 1)} | "
                      f"{max(r['rss'] for r in runs) // 1024} | "
                      f"{statistics.median(walls) / default:.2f} | {same(runs)} |")


def batch_tables(records):
    for r in records:
        r.setdefault("clips", "batch")
    for (version, cores, profile, clips), rows in grouped(
            records, "batch", ["ffmpeg", "cores", "profile", "clips"]).items():
        kind = "noisy" if clips == "batch" else "clean"
        print(f"\n### Eight {kind} 10 s 1080p clips, {profile}, ffmpeg {version}, {cores} cores "
              f"(load average {loads(rows)})\n")
        print("| at once | threads decoder / encoder | wall s | CPU s | "
              "wall / one at a time with ffmpeg's threads | same frames |")
        print("|---|---|---|---|---|---|")
        variants = grouped(rows, "batch", ["k", "dec", "enc"])
        base = variants.get((1, 0, 0))
        base = statistics.median(r["wall"] for r in base) if base else None
        for (k, dec, enc), runs in sorted(variants.items()):
            walls = [r["wall"] for r in runs]
            ratio = f"{statistics.median(walls) / base:.2f}" if base else "-"
            print(f"| {k} | {threads(dec, enc)} | {figure(walls)} | "
                  f"{figure([r['cpu'] for r in runs], 1)} | {ratio} | {same(runs)} |")


def rss_tables(records):
    for (version, cores), rows in grouped(records, "rss", ["ffmpeg", "cores"]).items():
        print(f"\n### Peak RSS of one conversion, MiB, ffmpeg {version}, {cores} cores\n")
        pairs = list(grouped(rows, "rss", ["dec", "enc"]).keys())
        print("| clip | profile | " + " | ".join(threads(*p) for p in pairs) + " |")
        print("|---|---|" + "---|" * len(pairs))
        for (clip, profile), case in grouped(rows, "rss", ["clip", "profile"]).items():
            cells = [str(max((r["rss"] for r in case if (r["dec"], r["enc"]) == p),
                             default=0) // 1024 or "-") for p in pairs]
            print(f"| {clip} | {profile} | " + " | ".join(cells) + " |")


def report(path):
    with open(path) as f:
        records = [json.loads(line) for line in f if line.strip()]
    start_tables(records)
    single_tables(records)
    batch_tables(records)
    rss_tables(records)


if __name__ == "__main__":
    report(sys.argv[1])
