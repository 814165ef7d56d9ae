#!/usr/bin/env python3
"""Would a second ffmpeg beside the first make a batch faster?

Makes two 10 s 1080p30 h264+AAC sources with lavfi test sources in a
temporary folder and converts them with the program's ffmpeg command (the
global options of app/engine/config.cpp, the arguments of ffmpeg_command in
app/engine/converter.cpp): one after the other (A) against both at once (B),
A B A B, on every core and kept on CPUs 0 and 1 (as `taskset -c 0,1` does),
the two settings in turn within each pair. Each run writes its ffmpeg log
(standard output and error) and its progress file as the program does; the
two conversions at once get one of each apiece. Prints a markdown table;
temporary files are removed at the end.

Usage: python3 bench/parallel_ffmpeg.py [pairs [profile]]
  pairs    A B pairs per setting (default 7)
  profile  DNxHR profile (default dnxhr_hq)
"""
import os
import statistics
import shutil
import subprocess
import sys
import tempfile
import time

PAIRS = int(sys.argv[1]) if len(sys.argv) > 1 else 7
PROFILE = sys.argv[2] if len(sys.argv) > 2 else "dnxhr_hq"
PIX_FMT = {"dnxhr_lb": "yuv422p", "dnxhr_sq": "yuv422p", "dnxhr_hq": "yuv422p",
           "dnxhr_hqx": "yuv422p10le", "dnxhr_444": "yuv444p10le"}[PROFILE]

# (label, CPUs the ffmpeg runs may use; None: all of this process's)
SETTINGS = [("all cores (%d)" % len(os.sched_getaffinity(0)), None),
            ("pinned to 2 cores (CPUs 0,1)", {0, 1})]

SOURCES = ["testsrc2=size=1920x1080:rate=30:duration=10",
           "testsrc=size=1920x1080:rate=30:duration=10"]


def command(src, out, progress):
    return (["ffmpeg", "-hide_banner", "-loglevel", "info", "-y",
             "-progress", progress, "-i", src, "-map", "0:v:0", "-map", "0:a",
             "-c:v", "dnxhd", "-profile:v", PROFILE, "-pix_fmt", PIX_FMT,
             "-c:a", "pcm_s16le", out])


def start(cmd, log, cpus):
    pin = (lambda: os.sched_setaffinity(0, cpus)) if cpus else None
    with open(log, "wb") as f:
        return subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=f, stderr=subprocess.STDOUT,
                                preexec_fn=pin)


def wait(p, log):
    """Waits for p; returns its user+sys CPU seconds."""
    _, status, ru = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        sys.exit("ffmpeg failed (%d): %s\nsee %s" % (p.returncode, " ".join(p.args), log))
    return ru.ru_utime + ru.ru_stime


def one_after_the_other(jobs, cpus):
    t0 = time.monotonic()
    cpu = sum(wait(start(cmd, log, cpus), log) for cmd, log in jobs)
    return time.monotonic() - t0, cpu


def both_at_once(jobs, cpus):
    t0 = time.monotonic()
    running = [(start(cmd, log, cpus), log) for cmd, log in jobs]
    cpu = sum(wait(p, log) for p, log in running)
    return time.monotonic() - t0, cpu


def spread(values, digits=2):
    q = statistics.quantiles(values, n=4, method="inclusive")
    return "%.*f-%.*f, quartiles %.*f / %.*f" % (digits, min(values), digits, max(values),
                                                 digits, q[0], digits, q[2])


def main():
    tmp = tempfile.mkdtemp(prefix="parallel_ffmpeg_")
    try:
        jobs, outs = [], []
        for i, source in enumerate(SOURCES):
            src = os.path.join(tmp, "src%d.mp4" % i)
            subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                            "-f", "lavfi", "-i", source, "-f", "lavfi", "-i", "sine=duration=10",
                            "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
                            "-shortest", src], check=True)
            work = os.path.join(tmp, "work%d" % i)
            os.mkdir(work)
            out = os.path.join(work, "out.mov")
            outs.append(out)
            jobs.append((command(src, out, os.path.join(work, "ffmpeg_progress.log")),
                         os.path.join(work, "ffmpeg_output.log")))

        for _, cpus in SETTINGS:  # warm-up: page cache, and the reference sizes
            one_after_the_other(jobs, cpus)
        sizes = [os.path.getsize(o) for o in outs]

        load0 = os.getloadavg()
        res = {label: {"a": [], "b": [], "ca": [], "cb": []} for label, _ in SETTINGS}
        for i in range(PAIRS):
            for label, cpus in SETTINGS:
                r = res[label]
                w, c = one_after_the_other(jobs, cpus); r["a"].append(w); r["ca"].append(c)
                w, c = both_at_once(jobs, cpus); r["b"].append(w); r["cb"].append(c)
                if [os.path.getsize(o) for o in outs] != sizes:
                    sys.exit("the outputs of the conversions at once differ in size")
                print("pair %d %-30s one after the other %.2f s, both at once %.2f s"
                      % (i + 1, label, r["a"][-1], r["b"][-1]), file=sys.stderr)
        load1 = os.getloadavg()

        print("| CPUs | one after the other, median s (spread) | both at once, median s (spread) "
              "| median gain A/B (spread) | CPU s A / B (medians) |")
        print("|---|---|---|---|---|")
        for label, _ in SETTINGS:
            r = res[label]
            gains = [a / b for a, b in zip(r["a"], r["b"])]
            print("| %s | %.2f (%s) | %.2f (%s) | %.3f (%s) | %.1f / %.1f |" % (
                label, statistics.median(r["a"]), spread(r["a"]),
                statistics.median(r["b"]), spread(r["b"]),
                statistics.median(gains), spread(gains, 3),
                statistics.median(r["ca"]), statistics.median(r["cb"])))
        print("\n%s, profile %s/%s, %d pairs per setting; load average %s at the start of the "
              "timing, %s at its end (nproc %d)"
              % (subprocess.run(["ffmpeg", "-version"], capture_output=True, text=True)
                 .stdout.splitlines()[0], PROFILE, PIX_FMT, PAIRS,
                 " ".join("%.2f" % x for x in load0), " ".join("%.2f" % x for x in load1),
                 os.cpu_count()))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
