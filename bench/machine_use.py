#!/usr/bin/env python3
"""How should a batch use the machine: how many DNxHR conversions at once,
and how many decoder and encoder threads each?

Runs the program's ffmpeg command (the global options of
app/engine/config.cpp, the arguments of ffmpeg_command in
app/engine/converter.cpp) with thread options added, on clips made like a
phone's (H.264 High profile with CABAC at a phone's bit rate, yuv420p, 30
fps, 48 kHz stereo AAC), and appends one JSON line per run to a results
file. `report` turns the results into the markdown tables of
bench/machine_use.md.

Every variant's output is checked against the run with ffmpeg's own thread
counts of the same clip and profile: `ffmpeg -i out.mov -map 0 -f framemd5
-` (decoded frames and samples) and the same with `-c copy` (the packets as
written) must be equal.

Usage (the CPUs are taken with sched_setaffinity, as taskset does):
  machine_use.py clips DIR
  machine_use.py start  DIR --cpus 0,1 --reps 5
  machine_use.py single DIR --cpus 0,1 --reps 3 [--cases ...]
  machine_use.py batch  DIR --cpus 0,1 --reps 3 [--ks 1,2] [--threads ...]
  machine_use.py rss    DIR --cpus 0-7
  machine_use.py report DIR
ffmpeg 7.1: --root ROOT runs every ffmpeg as `chroot ROOT ffmpeg`; ROOT
must see DIR at the same path (bench/debian13_session.sh sets that up).
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

PIX_FMT = {"dnxhr_lb": "yuv422p", "dnxhr_sq": "yuv422p", "dnxhr_hq": "yuv422p",
           "dnxhr_hqx": "yuv422p10le", "dnxhr_444": "yuv444p10le"}

# name: (size, seconds, video bit rate); the rates are a phone's. The
# noisy picture ("noisy": the sensor noise of a dim room, and more) is
# what keeps DNxHR's encoder busiest; the "clean" clips are the test
# pattern as it is, made as bench/run_benchmarks.py makes its clips (x264
# ultrafast), which both decode and encode about twice as fast.
CLIPS = {"1080p10": ("1920x1080", 10, "17M"), "1080p40": ("1920x1080", 40, "17M"),
         "2160p5": ("3840x2160", 5, "50M")}
CLEAN_CLIPS = {"1080p10c": ("1920x1080", 10), "1080p40c": ("1920x1080", 40),
               "2160p5c": ("3840x2160", 5)}
BATCH_COPIES = 8

ROOT = None  # a Debian 13 root to run ffmpeg in, or None for this machine's


def ffmpeg():
    return ["chroot", ROOT, "ffmpeg"] if ROOT else ["ffmpeg"]


def parse_cpus(text):
    cpus = set()
    for part in text.split(","):
        first, _, last = part.partition("-")
        cpus.update(range(int(first), int(last or first) + 1))
    return cpus


def threads_options(dec, enc):
    """(before -i, after the codec options); None leaves it to ffmpeg."""
    pre = ["-threads", str(dec)] if dec else []
    post = ["-threads", str(enc)] if enc else []
    return pre, post


def command(src, out, profile, dec, enc, progress, extra_pre=()):
    pre, post = threads_options(dec, enc)
    return (ffmpeg() + ["-hide_banner", "-loglevel", "info", "-y", *extra_pre,
                        "-progress", progress, *pre, "-i", src, "-map", "0:v:0", "-map", "0:a",
                        "-c:v", "dnxhd", "-profile:v", profile, "-pix_fmt", PIX_FMT[profile],
                        *post, "-c:a", "pcm_s16le", out])


def make_clips(folder):
    os.makedirs(folder, exist_ok=True)
    for name, (size, seconds, rate) in CLIPS.items():
        path = os.path.join(folder, name + ".mp4")
        if os.path.exists(path):
            continue
        # Temporal noise keeps the picture from compressing to nothing, so
        # the decoder works at a phone's bit rate.
        subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
                        "-f", "lavfi", "-i", f"testsrc2=size={size}:rate=30:duration={seconds}",
                        "-f", "lavfi", "-i", f"sine=frequency=440:sample_rate=48000:duration={seconds}",
                        "-vf", "noise=alls=12:allf=t", "-c:v", "libx264", "-preset", "veryfast",
                        "-profile:v", "high", "-pix_fmt", "yuv420p", "-b:v", rate,
                        "-maxrate", rate, "-bufsize", rate, "-g", "30", "-ac", "2",
                        "-c:a", "aac", "-b:a", "192k", "-shortest", path + ".part.mp4"],
                       check=True)
        os.rename(path + ".part.mp4", path)
    for name, (size, seconds) in CLEAN_CLIPS.items():
        path = os.path.join(folder, name + ".mp4")
        if not os.path.exists(path):
            subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi",
                            "-i", f"testsrc2=size={size}:rate=30:duration={seconds}",
                            "-f", "lavfi", "-i", f"sine=duration={seconds}",
                            "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
                            "-shortest", path], check=True)
    for i in range(BATCH_COPIES):
        copy = os.path.join(folder, f"batch{i}.mp4")
        if not os.path.exists(copy):
            shutil.copyfile(os.path.join(folder, "1080p10.mp4"), copy)
        clean = os.path.join(folder, f"batchc{i}.mp4")
        if not os.path.exists(clean):
            shutil.copyfile(os.path.join(folder, "1080p10c.mp4"), clean)


def work_folder(folder):
    """This run's own scratch folder: runs on other CPUs may go on beside."""
    work = os.path.join(folder, "work-%d" % os.getpid())
    os.makedirs(work, exist_ok=True)
    return work


def first_frame_seen(progress):
    """Whether ffmpeg's progress file reports an encoded frame yet."""
    try:
        with open(progress, "rb") as f:
            for line in f:
                if line.startswith(b"frame=") and int(line[6:] or 0) > 0:
                    return True
    except (OSError, ValueError):
        pass
    return False


class Run:
    def __init__(self, cmd, log, progress=None):
        self.progress = progress
        self.log = log
        self.t0 = time.monotonic()
        self.first = None
        with open(log, "wb") as f:
            self.p = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=f,
                                      stderr=subprocess.STDOUT)

    def poll(self):
        """The run's (wall, cpu, maxrss KiB) once it ended, else None."""
        if self.first is None and self.progress and first_frame_seen(self.progress):
            self.first = time.monotonic() - self.t0
        pid, status, ru = os.wait4(self.p.pid, os.WNOHANG)
        if pid == 0:
            return None
        wall = time.monotonic() - self.t0
        code = os.waitstatus_to_exitcode(status)
        if code != 0:
            sys.exit("ffmpeg failed (%d): %s\nsee %s" % (code, " ".join(self.p.args), self.log))
        return wall, ru.ru_utime + ru.ru_stime, ru.ru_maxrss


def run_one(cmd, work, watch_start=False):
    progress = os.path.join(work, "progress.log")
    if os.path.exists(progress):
        os.unlink(progress)
    run = Run(cmd, os.path.join(work, "ffmpeg.log"), progress if watch_start else None)
    while True:
        ended = run.poll()
        if ended:
            return ended + (run.first,)
        time.sleep(0.01)


def framemd5(path):
    """Per-frame hashes of every stream: decoded, and as packets."""
    sums = []
    for copy in ([], ["-c", "copy"]):
        out = subprocess.run(ffmpeg() + ["-hide_banner", "-loglevel", "error", "-i", path,
                                         "-map", "0", *copy, "-f", "framemd5", "-"],
                             check=True, capture_output=True, text=True).stdout
        sums.append([line for line in out.splitlines() if not line.startswith("#software")])
    return sums


class Results:
    def __init__(self, folder, cpus):
        self.path = os.path.join(folder, "results.jsonl")
        self.cpus = cpus
        self.version = subprocess.run(ffmpeg() + ["-version"], capture_output=True,
                                      text=True).stdout.split()[2]
        self.references = {}
        self.folder = folder
        self.work = work_folder(folder)

    def add(self, record):
        record.update(ffmpeg=self.version, cores=len(self.cpus),
                      load=round(os.getloadavg()[0], 2), when=time.time())
        with open(self.path, "a") as f:
            f.write(json.dumps(record) + "\n")
        print(json.dumps(record), file=sys.stderr)

    def same_as_default(self, clip, profile, out):
        """Whether `out` holds the frames and samples of the default run."""
        key = (clip, profile)
        if key not in self.references:
            work = self.work
            ref = os.path.join(work, "reference.mov")
            run_one(command(os.path.join(self.folder, clip + ".mp4"), ref, profile, 0, 0,
                            os.path.join(work, "progress.log")), work)
            self.references[key] = framemd5(ref)
        return framemd5(out) == self.references[key]


def start_cost(args, results):
    """One frame, so that the time is the encoder's start."""
    work = results.work
    cases = [("1080p10", "dnxhr_sq"), ("1080p10", "dnxhr_hq"), ("2160p5", "dnxhr_hq"),
             ("2160p5", "dnxhr_hqx")]
    counts = [1, 2, 3, 4, 6, 8, 0]
    for rep in range(args.reps):
        for clip, profile in cases:
            for enc in counts:
                out = os.path.join(work, "one.mov")
                cmd = command(os.path.join(args.dir, clip + ".mp4"), out, profile, 0, enc,
                              os.path.join(work, "progress.log"))
                cmd[-1:-1] = ["-frames:v", "1"]
                wall, cpu, rss, _ = run_one(cmd, work)
                results.add(dict(kind="start", clip=clip, profile=profile, dec=0, enc=enc,
                                 rep=rep, wall=wall, cpu=cpu, rss=rss))


SINGLE_CASES = {
    # clip, profile, [(decoder, encoder) ...]; 0 is ffmpeg's own count.
    "grid": [("1080p10", "dnxhr_sq"), ("1080p40", "dnxhr_sq"), ("1080p10", "dnxhr_hq"),
             ("2160p5", "dnxhr_hq"), ("2160p5", "dnxhr_hqx")],
}


def single(args, results):
    work = results.work
    cases = [tuple(c.split(":")) for c in args.cases.split(",")] if args.cases \
        else SINGLE_CASES["grid"]
    pairs = [tuple(int(n) for n in t.split("/")) for t in args.threads.split(",")]
    checked = set()
    for rep in range(args.reps):
        for clip, profile in cases:
            for dec, enc in pairs:
                out = os.path.join(work, "single.mov")
                cmd = command(os.path.join(args.dir, clip + ".mp4"), out, profile, dec, enc,
                              os.path.join(work, "progress.log"), ["-stats_period", "0.05"])
                wall, cpu, rss, first = run_one(cmd, work, watch_start=True)
                record = dict(kind="single", clip=clip, profile=profile, dec=dec, enc=enc,
                              rep=rep, wall=wall, cpu=cpu, rss=rss, first=first)
                if (clip, profile, dec, enc) not in checked:
                    checked.add((clip, profile, dec, enc))
                    record["same"] = results.same_as_default(clip, profile, out)
                results.add(record)


def batch_once(folder, work, k, dec, enc, profile, stem):
    """Eight clips, k at a time: (wall, cpu, outputs)."""
    todo = list(range(BATCH_COPIES))
    running, cpu, outputs = [], 0.0, []
    t0 = time.monotonic()
    while todo or running:
        while todo and len(running) < k:
            i = todo.pop(0)
            out = os.path.join(work, f"batch{i}.mov")
            outputs.append(out)
            cmd = command(os.path.join(folder, f"{stem}{i}.mp4"), out, profile, dec, enc,
                          os.path.join(work, f"progress{i}.log"))
            running.append(Run(cmd, os.path.join(work, f"ffmpeg{i}.log")))
        for run in list(running):
            ended = run.poll()
            if ended:
                cpu += ended[1]
                running.remove(run)
        time.sleep(0.01)
    return time.monotonic() - t0, cpu, outputs


def batch(args, results):
    ks = [int(k) for k in args.ks.split(",")]
    pairs = [tuple(int(n) for n in t.split("/")) for t in args.threads.split(",")]
    checked = set()
    for rep in range(args.reps):
        for k in ks:
            for dec, enc in pairs:
                wall, cpu, outputs = batch_once(args.dir, results.work, k, dec, enc, args.profile,
                                                   args.batch)
                record = dict(kind="batch", k=k, dec=dec, enc=enc, profile=args.profile,
                              clips=args.batch, rep=rep, wall=wall, cpu=cpu)
                if (k, dec, enc) not in checked:
                    checked.add((k, dec, enc))
                    record["same"] = all(results.same_as_default(args.batch + "0", args.profile, out)
                                         for out in outputs)
                results.add(record)


def rss(args, results):
    work = results.work
    pairs = [tuple(int(n) for n in t.split("/")) for t in args.threads.split(",")]
    for rep in range(args.reps):
        for clip in args.rss_clips.split(","):
            for profile in PIX_FMT:
                for dec, enc in pairs:
                    out = os.path.join(work, "rss.mov")
                    cmd = command(os.path.join(args.dir, clip + ".mp4"), out, profile, dec, enc,
                                  os.path.join(work, "progress.log"))
                    wall, cpu, maxrss, _ = run_one(cmd, work)
                    results.add(dict(kind="rss", clip=clip, profile=profile, dec=dec, enc=enc,
                                     rep=rep, wall=wall, cpu=cpu, rss=maxrss))


def main():
    global ROOT
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["clips", "start", "single", "batch", "rss", "report"])
    parser.add_argument("dir")
    parser.add_argument("--cpus", default=None)
    parser.add_argument("--reps", type=int, default=3)
    parser.add_argument("--cases", default="")
    parser.add_argument("--threads", default="0/0,0/1,0/2,0/4,0/8,1/2,2/2,4/2,2/4")
    parser.add_argument("--ks", default="1,2,4,8")
    parser.add_argument("--profile", default="dnxhr_sq")
    parser.add_argument("--root", default=None)
    parser.add_argument("--rss-clips", default="1080p10,2160p5")
    parser.add_argument("--batch", default="batch", choices=["batch", "batchc"],
                        help="the noisy clips (batch) or the clean ones (batchc)")
    args = parser.parse_args()
    ROOT = args.root
    args.dir = os.path.abspath(args.dir)
    if args.mode == "clips":
        return make_clips(args.dir)
    if args.mode == "report":
        import machine_use_report
        return machine_use_report.report(os.path.join(args.dir, "results.jsonl"))
    cpus = parse_cpus(args.cpus) if args.cpus else os.sched_getaffinity(0)
    os.sched_setaffinity(0, cpus)
    results = Results(args.dir, cpus)
    print("load average before: %.2f %.2f %.2f" % os.getloadavg(), file=sys.stderr)
    {"start": start_cost, "single": single, "batch": batch, "rss": rss}[args.mode](args, results)
    print("load average after: %.2f %.2f %.2f" % os.getloadavg(), file=sys.stderr)


if __name__ == "__main__":
    main()
