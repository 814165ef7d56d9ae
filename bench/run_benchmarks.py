#!/usr/bin/env python3
"""Runs the program's benchmarks and prints one table of figures and goals.

Inputs are made here with ffmpeg's test sources; the download is served by a
local HTTP server on 127.0.0.1 that this script starts and stops; the window
programs run under an Xvfb server of their own. Whole-process timings
alternate the two sides (A B A B ...) and quote the median of the pairs'
ratios, because the machine may be shared and noisy.

Usage: run_benchmarks.py --build-dir build-bench [--pairs N] [--only NAME ...]
"""

import argparse
import json
import os
import resource
import shlex
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

DEVNULL = subprocess.DEVNULL
MB = 1024 * 1024

# yt-dlp is busy on one core for the whole download. Where the scheduler
# happens to put it, next to the server or not, moves a run by a fifth on a
# busy two-core machine, so the server gets the first CPU and both sides of
# the download comparison the last one.
_CPUS = sorted(os.sched_getaffinity(0))
SERVER_CPUS = {_CPUS[0]} if len(_CPUS) > 1 else None
DOWNLOAD_CPUS = {_CPUS[-1]} if len(_CPUS) > 1 else None

BENCHMARKS = ["conversion", "finish", "job", "one_clip", "batch", "download", "poll", "monitor",
              "startup", "memory", "batch_memory", "responsiveness"]

# Pairs of the "finish" row: each side writes about 1 GB.
FINISH_PAIRS = 3


@dataclass
class Row:
    benchmark: str
    figure: str
    goal: str
    holds: bool
    details: list = field(default_factory=list)


def log(message):
    print(message, file=sys.stderr, flush=True)


def pinned_to(cpus):
    """A preexec_fn that keeps the child on `cpus` (None: anywhere)."""
    if cpus is None:
        return None
    return lambda: os.sched_setaffinity(0, cpus)


def run(cmd, cwd=None, env=None, stdout=DEVNULL, stderr=DEVNULL, check=True, cpus=None):
    result = subprocess.run(cmd, cwd=cwd, env=env, stdin=DEVNULL, stdout=stdout, stderr=stderr,
                            preexec_fn=pinned_to(cpus))  # fmt: skip
    if check and result.returncode != 0:
        raise RuntimeError(f"{cmd[0]} exited with {result.returncode}: {' '.join(map(str, cmd))}")
    return result


class CpuMeter:
    """Adds up the CPU time (user and system) of the process trees that
    `timed` runs: the program's children are waited for, so their time is
    counted too. Steadier than wall time on a busy machine."""

    def __init__(self):
        self.seconds = []

    def __enter__(self):
        usage = resource.getrusage(resource.RUSAGE_CHILDREN)
        self._start = usage.ru_utime + usage.ru_stime
        return self

    def __exit__(self, *exc):
        usage = resource.getrusage(resource.RUSAGE_CHILDREN)
        self.seconds.append(usage.ru_utime + usage.ru_stime - self._start)


def timed(cmd, cpu=None, **kwargs):
    """Seconds of wall time that the whole process `cmd` took; its CPU time
    goes to the CpuMeter `cpu` when one is given."""
    start = time.perf_counter()
    if cpu is None:
        run(cmd, **kwargs)
    else:
        with cpu:
            run(cmd, **kwargs)
    return time.perf_counter() - start


def key_values(text):
    values = {}
    for line in text.splitlines():
        key, sep, value = line.partition("=")
        if sep:
            values[key.strip()] = value.strip()
    return values


def alternate(side_a, side_b, pairs, warmups=1):
    """Runs A B A B ...; returns the two lists of figures, warm-ups left out."""
    for _ in range(warmups):
        side_a()
        side_b()
    a_figures, b_figures = [], []
    for _ in range(pairs):
        a_figures.append(side_a())
        b_figures.append(side_b())
    return a_figures, b_figures


def median_ratio(a_figures, b_figures):
    return statistics.median(a / b for a, b in zip(a_figures, b_figures))


def cpu_detail(cpu_a, cpu_b, pairs):
    a, b = cpu_a.seconds[-pairs:], cpu_b.seconds[-pairs:]
    return (f"CPU time (user + system of the process tree): median ratio "
            f"{median_ratio(a, b):.3f}, {statistics.median(a):.3f} s against "
            f"{statistics.median(b):.3f} s")


def fmt_list(values, unit="s", digits=3):
    return ", ".join(f"{v:.{digits}f}" for v in values) + f" {unit}"


# The queries of the program's ffprobe runs (app/engine/media_probe.cpp),
# after its global options "-v error": the video and the audio stream, which
# a conversion begins with, and the duration, which a job adds for its bar.
STREAM_PROBES = (
    ["-select_streams", "v:0", "-show_entries",
     "stream=codec_name,width,height,avg_frame_rate,duration_ts,bit_rate,pix_fmt,"
     "color_space,color_primaries,color_transfer,color_range,field_order,"
     "r_frame_rate,bits_per_raw_sample:stream_side_data=rotation",
     "-of", "json"],
    ["-select_streams", "a", "-show_entries",
     "stream=codec_name,sample_rate,channels,bit_rate,bits_per_sample,"
     "bits_per_raw_sample", "-of", "json"],
)  # fmt: skip
JOB_PROBES = STREAM_PROBES + (
    ["-show_entries", "format=duration", "-of", "default=noprint_wrappers=1:nokey=1"],
)  # fmt: skip

# What the program adds to ffmpeg beyond its probes' own time, at most.
OVERHEAD_BEYOND_PROBES = 0.05


def overhead_against_probes(overhead, probes, which):
    """The figure, the goal and whether it holds for an overhead that may
    be at most the probes' time started together plus a little."""
    allowed = probes + OVERHEAD_BEYOND_PROBES
    return (f"+{overhead:.3f} s (probes {probes:.3f} s)",
            f"overhead <= {which} at once + {OVERHEAD_BEYOND_PROBES:.2f} s ({allowed:.3f} s)",
            overhead <= allowed)  # fmt: skip


def without_threads(argv):
    """ffmpeg's argument vector without its "-threads N" options: ffmpeg as
    it runs by itself."""
    kept, skip = [], False
    for arg in argv:
        if skip:
            skip = False
        elif arg == "-threads":
            skip = True
        else:
            kept.append(arg)
    return kept


def tree_rss_peak(process, interval=0.05):
    """The highest sum of the resident memory of `process` and every process
    below it, sampled until it ends, in bytes."""
    peak = 0
    while process.poll() is None:
        children = {}
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    ppid = int(stat.read().rpartition(")")[2].split()[1])
            except (OSError, ValueError, IndexError):
                continue
            children.setdefault(ppid, []).append(int(entry))
        total, todo = 0, [process.pid]
        while todo:
            pid = todo.pop()
            todo.extend(children.get(pid, []))
            try:
                with open(f"/proc/{pid}/status") as status:
                    for line in status:
                        if line.startswith("VmRSS:"):
                            total += int(line.split()[1]) * 1024
            except OSError:
                pass
        peak = max(peak, total)
        time.sleep(interval)
    return peak


def mem_available():
    with open("/proc/meminfo") as meminfo:
        for line in meminfo:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) * 1024
    return None


def batch_loop(argvs, clips):
    """A shell loop that runs the first of `argvs` for each pair of
    arguments it is given (input, output), its streams into the emptied
    ffmpeg log, as the program does; the argument vectors may differ only
    in their input and output."""
    first = argvs[0]
    at_input = first.index("-i") + 1
    for clip, argv in zip(clips, argvs):
        if argv[at_input] != clip or (argv[:at_input] + argv[at_input + 1:-1]
                                      != first[:at_input] + first[at_input + 1:-1]):
            raise RuntimeError("the clips' ffmpeg commands differ beyond input and output")
    words = [shlex.quote(arg) for arg in first]
    words[at_input], words[-1] = '"$1"', '"$2"'
    return ("while [ $# -gt 0 ]; do " + " ".join(words)
            + " >ffmpeg_output.log 2>&1 || exit 1; shift 2; done")  # fmt: skip


# ---------------------------------------------------------------- inputs ---


def ffmpeg_make(output, *args):
    run(["ffmpeg", "-nostdin", "-y", "-v", "error", *args, str(output)])


def make_inputs(scratch):
    inputs = scratch / "inputs"
    inputs.mkdir()
    log("making inputs ...")
    clips = {}
    for name, seconds in (("clip10", 10), ("clip20", 20), ("clip60", 60)):
        clips[name] = inputs / f"{name}.mp4"
        ffmpeg_make(
            clips[name],
            "-f", "lavfi", "-i", f"testsrc2=size=1920x1080:rate=30:duration={seconds}",
            "-f", "lavfi", "-i", f"sine=duration={seconds}",
            "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest",
        )  # fmt: skip
    # 4K: one 5 s clip alone, and eight 2 s clips for the batch's memory.
    for name, seconds in (("clip4k", 5), ("short4k", 2)):
        clips[name] = inputs / f"{name}.mp4"
        ffmpeg_make(
            clips[name],
            "-f", "lavfi", "-i", f"testsrc2=size=3840x2160:rate=30:duration={seconds}",
            "-f", "lavfi", "-i", f"sine=duration={seconds}",
            "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest",
        )  # fmt: skip
    clips["tiny"] = inputs / "tiny.mp4"
    ffmpeg_make(
        clips["tiny"],
        "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:duration=1",
        "-f", "lavfi", "-i", "sine=duration=1",
        "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest",
    )  # fmt: skip
    # Batches: eight copies of the 10 s clip, and a hundred links to the
    # tiny one (each its own path, so that each is converted).
    for name, source, count in (("batch8", "clip10", 8), ("batch100", "tiny", 100),
                                ("batch4k", "short4k", 8)):
        folder = inputs / name
        folder.mkdir()
        clips[name] = []
        for number in range(1, count + 1):
            clip = folder / f"clip{number:03d}.mp4"
            if count > 8:
                os.link(clips[source], clip)
            else:
                shutil.copyfile(clips[source], clip)
            clips[name].append(clip)
    # About 20 MB: 10 s of 1080p at a fixed rate of 18.4 Mbit/s with audio.
    served = scratch / "served"
    served.mkdir()
    clips["served"] = served / "video20.mp4"
    ffmpeg_make(
        clips["served"],
        "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=10",
        "-f", "lavfi", "-i", "sine=duration=10",
        "-c:v", "libx264", "-preset", "ultrafast", "-b:v", "18400k", "-minrate", "18400k",
        "-maxrate", "18400k", "-bufsize", "4M", "-c:a", "aac", "-shortest",
    )  # fmt: skip
    return clips


# --------------------------------------------------------------- servers ---


def end_process(process):
    """Asks a helper process to end, and kills it if it has not in 5 s."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class HttpServer:
    """python3 -m http.server on 127.0.0.1, serving one folder, kept on
    `cpus` when given."""

    def __init__(self, directory, cpus=None):
        self.port = free_port()
        self.process = subprocess.Popen(
            [sys.executable, "-m", "http.server", "--bind", "127.0.0.1", str(self.port),
             "--directory", str(directory)],
            stdin=DEVNULL, stdout=DEVNULL, stderr=DEVNULL, preexec_fn=pinned_to(cpus),
        )  # fmt: skip
        deadline = time.monotonic() + 10
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                break
            except OSError:
                if time.monotonic() > deadline or self.process.poll() is not None:
                    self.stop()
                    raise RuntimeError("the HTTP server did not start")
                time.sleep(0.05)

    def url(self, name):
        return f"http://127.0.0.1:{self.port}/{name}"

    def stop(self):
        end_process(self.process)


class Xvfb:
    """An X server of our own for the window programs."""

    def __init__(self, scratch):
        for number in range(91, 200):
            if not Path(f"/tmp/.X11-unix/X{number}").exists() and not Path(
                f"/tmp/.X{number}-lock"
            ).exists():
                break
        else:
            raise RuntimeError("no free X display number")
        self.display = f":{number}"
        self.process = subprocess.Popen(
            ["Xvfb", self.display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
            stdin=DEVNULL, stdout=DEVNULL, stderr=DEVNULL,
        )  # fmt: skip
        deadline = time.monotonic() + 10
        while not Path(f"/tmp/.X11-unix/X{number}").exists():
            if time.monotonic() > deadline or self.process.poll() is not None:
                self.stop()
                raise RuntimeError("Xvfb did not start")
            time.sleep(0.05)
        runtime_dir = scratch / "xdg-runtime"
        runtime_dir.mkdir(mode=0o700, exist_ok=True)
        self.env = dict(os.environ, DISPLAY=self.display, QT_QPA_PLATFORM="xcb",
                        XDG_RUNTIME_DIR=str(runtime_dir))  # fmt: skip
        self.env.pop("WAYLAND_DISPLAY", None)

    def stop(self):
        end_process(self.process)


# ------------------------------------------------------------ benchmarks ---


class Bench:
    def __init__(self, build_dir, scratch, clips, pairs):
        self.tools = build_dir / "bench"
        self.scratch = scratch
        self.clips = clips
        self.pairs = pairs
        self._server = None
        self._xvfb = None

    def tool(self, name):
        return str(self.tools / name)

    def workdir(self, name):
        """A fresh working folder (the program writes its log and progress
        file in the working directory) with an empty output folder."""
        work = self.scratch / name
        work.mkdir()
        (work / "out").mkdir()
        return work, work / "out"

    @property
    def server(self):
        if self._server is None:
            self._server = HttpServer(self.clips["served"].parent, SERVER_CPUS)
        return self._server

    @property
    def xvfb(self):
        if self._xvfb is None:
            self._xvfb = Xvfb(self.scratch)
        return self._xvfb

    def close(self):
        for service in (self._server, self._xvfb):
            if service is not None:
                service.stop()

    @staticmethod
    def clear(folder):
        for entry in folder.iterdir():
            entry.unlink()

    def conversion(self):
        work, out = self.workdir("conversion")
        clip = str(self.clips["clip10"])
        engine = self.tool("vc-bench-engine")
        argv = run([engine, "ffmpeg-argv", clip, str(out), "medium"],
                   cwd=work, stdout=subprocess.PIPE).stdout.decode().splitlines()  # fmt: skip
        log_path = work / "ffmpeg_output.log"
        cpu_a, cpu_b = CpuMeter(), CpuMeter()

        def program():
            self.clear(out)
            return timed([engine, "convert", clip, str(out), "medium"], cpu=cpu_a, cwd=work)

        def direct():
            # As the program runs it: both streams into the emptied log.
            self.clear(out)
            with open(log_path, "w") as ffmpeg_log:
                return timed(argv, cpu=cpu_b, cwd=work, stdout=ffmpeg_log, stderr=ffmpeg_log)

        def direct_then_probes():
            figure = direct()
            # The two stream probes that convert_video begins with, side by
            # side as it runs them.
            probe_times.append(self._probes_at_once(clip, STREAM_PROBES))
            return figure

        probe_times = []
        a, b = alternate(program, direct_then_probes, self.pairs)
        probes = statistics.median(probe_times[-len(b):])
        self.clear(out)
        ratio = median_ratio(a, b)
        overhead = statistics.median(x - y for x, y in zip(a, b))
        figure, goal, holds = overhead_against_probes(overhead, probes, "two stream probes")
        return Row(
            "conversion overhead", f"ratio {ratio:.3f}, {figure}", goal, holds,
            [f"convert_video: {fmt_list(a)}", f"ffmpeg directly: {fmt_list(b)}",
             f"median difference {overhead:.3f} s; the two stream probes started at once "
             f"take {probes:.3f} s (median, timed after each direct run)",
             cpu_detail(cpu_a, cpu_b, len(a)),
             f"ffmpeg command: {' '.join(argv)}"],
        )  # fmt: skip

    def finish(self):
        """About 1 GB written: the conversion into its hidden part file,
        flushed to the disk and renamed, against the same ffmpeg run
        writing the final name directly, both on the scratch folder's
        disk. The difference beyond the two stream probes is the flush,
        which only moves the disk's own write time to before the end."""
        work, out = self.workdir("finish")
        clip = str(self.clips["clip20"])
        engine = self.tool("vc-bench-engine")
        argv = run([engine, "ffmpeg-argv", clip, str(out), "archive"],
                   cwd=work, stdout=subprocess.PIPE).stdout.decode().splitlines()  # fmt: skip
        log_path = work / "ffmpeg_output.log"
        sizes = []

        def settled():
            # Removing the last output drops its unwritten data; a sync then
            # leaves no other run's data for the disk to write meanwhile.
            self.clear(out)
            os.sync()

        def program():
            settled()
            figure = timed([engine, "convert", clip, str(out), "archive"], cwd=work)
            sizes.append(sum(f.stat().st_size for f in out.iterdir()))
            return figure

        def direct():
            settled()
            with open(log_path, "w") as ffmpeg_log:
                figure = timed(argv, cwd=work, stdout=ffmpeg_log, stderr=ffmpeg_log)
            probe_times.append(self._probes_at_once(clip, STREAM_PROBES))
            return figure

        probe_times = []
        a, b = alternate(program, direct, FINISH_PAIRS)
        settled()
        ratio = median_ratio(a, b)
        probes = statistics.median(probe_times[-len(b):])
        return Row(
            "finish, ~1 GB", f"ratio {ratio:.3f} (probes {probes:.3f} s)", "<= 1.03",
            ratio <= 1.03,
            [f"{FINISH_PAIRS} pairs, A B A B after one of each",
             f"convert into the part file, flush and rename: {fmt_list(a)}",
             f"ffmpeg writing the final name directly: {fmt_list(b)}",
             f"output {statistics.median(sizes) / 1e9:.2f} GB; the two stream probes at once "
             f"{probes:.3f} s (median)"],
        )  # fmt: skip

    @staticmethod
    def _probes_at_once(clip, queries=JOB_PROBES):
        """Seconds until the ffprobe runs of `queries`, started together,
        have all ended: the floor of what the probes cost."""
        start = time.perf_counter()
        probes = [subprocess.Popen(["ffprobe", "-v", "error", *query, clip],
                                   stdout=subprocess.DEVNULL) for query in queries]  # fmt: skip
        for probe in probes:
            if probe.wait() != 0:
                raise RuntimeError("ffprobe failed on " + clip)
        return time.perf_counter() - start

    def _job_against_ffmpeg(self, clip_name, pairs, raw=False, quality="medium"):
        """A whole job in the real window, Convert to "Success", against
        ffmpeg with the program's arguments (or, `raw`, without its thread
        options: ffmpeg by itself); also, before each direct run, the job's
        three probes started at once, the yardstick of the overhead, and
        one ffprobe start."""
        work, out = self.workdir(f"job-{clip_name}{'-raw' if raw else ''}")
        clip = str(self.clips[clip_name])
        argv = run([self.tool("vc-bench-engine"), "ffmpeg-argv", clip, str(out), quality],
                   cwd=work, stdout=subprocess.PIPE).stdout.decode().splitlines()  # fmt: skip
        if raw:
            argv = without_threads(argv)
        log_path = work / "ffmpeg_output.log"
        ffprobe_starts = []
        ffprobe_cpu = CpuMeter()
        probe_sets = []
        own = []

        def program():
            self.clear(out)
            result = run([self.tool("vc-bench-job"), "job", clip, str(out)], cwd=work,
                         env=self.xvfb.env, stdout=subprocess.PIPE)  # fmt: skip
            values = key_values(result.stdout.decode())
            own.append((int(values["self_cpu_ns"]) / 1e9, int(values["bar_paints"])))
            return int(values["job_ns"]) / 1e9

        def direct():
            self.clear(out)
            ffprobe_starts.append(timed(["ffprobe", "-version"], cpu=ffprobe_cpu))
            probe_sets.append(self._probes_at_once(clip))
            with open(log_path, "w") as ffmpeg_log:
                return timed(argv, cwd=work, stdout=ffmpeg_log, stderr=ffmpeg_log)

        a, b = alternate(program, direct, pairs)
        self.clear(out)
        overhead = statistics.median(x - y for x, y in zip(a, b))
        own_cpu = statistics.median(cpu for cpu, _ in own[-len(a):])
        paints = statistics.median(paints for _, paints in own[-len(a):])
        own_note = (f"the program's own threads used {own_cpu:.3f} s of CPU a job (median; "
                    f"ffmpeg's and ffprobe's not counted), the bar was painted {paints:.0f} times")
        return (a, b, median_ratio(a, b), overhead, statistics.median(ffprobe_starts[-len(b):]),
                statistics.median(probe_sets[-len(b):]),
                statistics.median(ffprobe_cpu.seconds[-len(b):]), own_note)  # fmt: skip

    def job(self):
        a, b, ratio, overhead, ffprobe_start, probes, start_cpu, own = self._job_against_ffmpeg(
            "clip10", self.pairs)  # fmt: skip
        # Starting ffprobe is CPU work (the dynamic loader and the kernel
        # mapping its libraries), so three starts cannot take less wall
        # time than their CPU time spread over every core.
        cores = len(os.sched_getaffinity(0))
        figure, goal, holds = overhead_against_probes(overhead, probes, "three probes")
        short = Row(
            "job overhead, 10 s clip", f"ratio {ratio:.3f}, {figure}", goal, holds,
            [f"Convert to Success in the window: {fmt_list(a)}",
             f"ffmpeg directly: {fmt_list(b)}",
             f"median overhead {overhead:.3f} s; one ffprobe start (ffprobe -version, median, "
             f"timed before each direct run) {ffprobe_start:.3f} s",
             f"the job's three probes of the clip started at once: {probes:.3f} s (median)",
             f"one ffprobe start uses {start_cpu:.3f} s of CPU (median): three on {cores} "
             f"cores take at least {3 * start_cpu / cores:.3f} s", own],
        )  # fmt: skip
        # A minute of 1080p takes half a minute to convert here: fewer pairs.
        a, b, ratio, overhead, ffprobe_start, probes, _, own = self._job_against_ffmpeg("clip60", 3)
        figure, goal, holds = overhead_against_probes(overhead, probes, "three probes")
        long = Row(
            "job overhead, 60 s clip", f"ratio {ratio:.3f}, {figure}", goal, holds,
            [f"Convert to Success in the window: {fmt_list(a)}",
             f"ffmpeg directly: {fmt_list(b)}", f"median overhead {overhead:.3f} s",
             f"the job's three probes of the clip started at once: {probes:.3f} s (median)", own],
        )  # fmt: skip
        return [short, long]

    def one_clip(self):
        """One clip alone, Convert to Success in the real window, against
        ffmpeg by itself: the program's arguments without its thread
        options, so that the threads it chooses are measured."""
        cores = len(os.sched_getaffinity(0))
        rows = []
        for clip_name, title, goal_8 in (("clip10", "one clip, 10 s 1080p", 0.80),
                                         ("clip4k", "one clip, 5 s 4K", 0.70)):
            a, b, ratio, overhead, _, probes, _, own = self._job_against_ffmpeg(
                clip_name, self.pairs, raw=True)
            # Below 8 cores the goal is today's: the program no slower than
            # its job overhead before it chose threads (1.10, 2 cores).
            goal = goal_8 if cores >= 8 else 1.10
            rows.append(Row(
                title, f"ratio {ratio:.3f} on {cores} cores ({overhead:+.3f} s)", f"<= {goal:.2f}",
                ratio <= goal,
                [f"Convert to Success in the window: {fmt_list(a)}",
                 f"ffmpeg by itself (the program's arguments without -threads): {fmt_list(b)}",
                 f"the job's three probes started at once: {probes:.3f} s (median)", own],
            ))  # fmt: skip
        return rows

    def _batch_against_loop(self, cpus):
        """Eight clips chosen at once, Convert to the one final dialog in the
        real window, against a shell loop of ffmpeg by itself (the
        program's arguments without its thread options) for each file, each
        run into the emptied log; both kept on `cpus` (None: all)."""
        work, out = self.workdir("batch" if cpus is None else f"batch-{len(cpus)}")
        clips = [str(clip) for clip in self.clips["batch8"]]
        engine = self.tool("vc-bench-engine")
        argvs = [without_threads(run([engine, "ffmpeg-argv", clip, str(out), "medium"], cwd=work,
                                     stdout=subprocess.PIPE).stdout.decode().splitlines())
                 for clip in clips]  # fmt: skip
        loop = batch_loop(argvs, clips)
        inputs_outputs = [arg for clip, argv in zip(clips, argvs) for arg in (clip, argv[-1])]
        self_cpu, bar_paints = [], []
        loop_cpu = CpuMeter()

        def program():
            self.clear(out)
            result = run([self.tool("vc-bench-job"), "batch", str(out), *clips], cwd=work,
                         env=self.xvfb.env, stdout=subprocess.PIPE, cpus=cpus)  # fmt: skip
            values = key_values(result.stdout.decode())
            self_cpu.append(int(values["self_cpu_ns"]) / 1e9)
            bar_paints.append(int(values["bar_paints"]))
            return int(values["job_ns"]) / 1e9

        def direct():
            self.clear(out)
            return timed(["sh", "-c", loop, "batch", *inputs_outputs], cpu=loop_cpu, cwd=work,
                         cpus=cpus)

        a, b = alternate(program, direct, self.pairs)
        if len(list(out.iterdir())) != len(clips):
            raise RuntimeError("the loop did not write one output per clip")
        self.clear(out)
        details = [
            f"eight 10 s 1080p clips, Convert to the final dialog in the window: {fmt_list(a)}",
            f"a shell loop of ffmpeg by itself, the same arguments less -threads: {fmt_list(b)}",
            f"the program's own threads used {statistics.median(self_cpu[-len(a):]):.3f} s of CPU "
            f"a batch (median), the bar was painted "
            f"{statistics.median(bar_paints[-len(a):]):.0f} times",
            f"loop: sh -c '{loop}'"]
        return a, b, loop_cpu.seconds[-len(b):], details

    def batch(self):
        cores = len(os.sched_getaffinity(0))
        a, b, loop_cpu, details = self._batch_against_loop(None)
        ratio = median_ratio(a, b)
        goal = 0.33 if cores >= 8 else 0.90
        whole = Row(
            "batch, 8 clips", f"ratio {ratio:.3f} on {cores} cores", f"<= {goal:.2f}",
            ratio <= goal, details)
        # As long as the loop's work would take with every core busy.
        use = statistics.median(a) / (statistics.median(loop_cpu) / cores)
        machine = Row(
            "batch, use of the machine", f"{use:.2f} on {cores} cores", "<= 1.1", use <= 1.1,
            [f"the batch's wall time (median {statistics.median(a):.2f} s) against the loop's "
             f"ffmpeg CPU time (median {statistics.median(loop_cpu):.2f} s) over {cores} cores"])
        rows = [whole, machine]
        if cores > 2:
            two = set(sorted(os.sched_getaffinity(0))[:2])
            a, b, _, details = self._batch_against_loop(two)
            ratio = median_ratio(a, b)
            rows.append(Row(
                "batch, 8 clips, 2 cores", f"ratio {ratio:.3f}", "<= 0.90", ratio <= 0.90,
                [f"both sides kept on CPUs {sorted(two)}"] + details))
        return rows

    def download(self):
        work, out = self.workdir("download")
        engine = self.tool("vc-bench-engine")
        url = self.server.url(self.clips["served"].name)
        argv = run([engine, "yt-dlp-argv", url, str(out)],
                   stdout=subprocess.PIPE).stdout.decode().splitlines()  # fmt: skip
        size = self.clips["served"].stat().st_size
        cpu_a, cpu_b = CpuMeter(), CpuMeter()

        def program():
            self.clear(out)
            return timed([engine, "download", url, str(out)], cpu=cpu_a, cwd=work,
                         cpus=DOWNLOAD_CPUS)  # fmt: skip

        def direct():
            # The program reads both of yt-dlp's streams back; so does this.
            self.clear(out)
            return timed(argv, cpu=cpu_b, cwd=work, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, cpus=DOWNLOAD_CPUS)  # fmt: skip

        # A run takes about a second, so more pairs are cheap and steady
        # the median on a busy machine.
        a, b = alternate(program, direct, max(self.pairs, 15))
        if (out / "yt_dlp_downloaded_video.mp4").stat().st_size != size:
            raise RuntimeError("the downloaded file differs in size from the served one")
        self.clear(out)
        ratio = median_ratio(a, b)
        return Row(
            "download overhead", f"ratio {ratio:.3f}", "<= 1.05", ratio <= 1.05,
            [f"file of {size / MB:.1f} MiB ({size} bytes)"
             + (f", both sides on CPU {sorted(DOWNLOAD_CPUS)[0]}, the server on CPU "
                f"{sorted(SERVER_CPUS)[0]}" if DOWNLOAD_CPUS else ""),
             f"download_video: {fmt_list(a)}", f"yt-dlp directly: {fmt_list(b)}",
             cpu_detail(cpu_a, cpu_b, len(a))],
        )  # fmt: skip

    def poll(self):
        result = run([self.tool("vc-bench-poll"), "--benchmark_format=json",
                      "--benchmark_repetitions=7", "--benchmark_report_aggregates_only=true",
                      "--benchmark_min_time=0.2"], stdout=subprocess.PIPE)  # fmt: skip
        medians = {}
        for entry in json.loads(result.stdout)["benchmarks"]:
            if entry.get("aggregate_name") == "median":
                size = int(entry["run_name"].split("/")[1])
                medians[size] = entry["real_time"]  # microseconds
        small, large = medians[1 << 10], medians[32 << 20]
        ratio = large / small
        return Row(
            "monitor poll cost", f"32 MB / 1 KB = {ratio:.2f}", "<= 2", ratio <= 2,
            [f"1 KB {medians[1 << 10]:.1f} us, 1 MB {medians[1 << 20]:.1f} us, "
             f"32 MB {medians[32 << 20]:.1f} us per poll (medians of 7 repetitions)"],
        )  # fmt: skip

    def monitor(self):
        work, out = self.workdir("monitor")
        clip = str(self.clips["clip20"])
        shares, walls = [], []
        for _ in range(3):
            self.clear(out)
            result = run([self.tool("vc-bench-engine"), "monitor", clip, str(out), "medium"],
                         cwd=work, stdout=subprocess.PIPE)  # fmt: skip
            values = key_values(result.stdout.decode())
            cpu, wall = int(values["monitor_cpu_ns"]), int(values["wall_ns"])
            shares.append(100.0 * cpu / wall)
            walls.append(wall / 1e9)
        self.clear(out)
        share = statistics.median(shares)
        return Row(
            "monitor CPU", f"{share:.3f}% of one core", "< 0.5%", share < 0.5,
            [f"runs of {fmt_list(walls, digits=1)} (20 s 1080p clip): "
             f"{fmt_list(shares, unit='%')}"],
        )  # fmt: skip

    def _window_run(self, program, settle_ms=None):
        cmd = [self.tool(program)]
        if settle_ms is not None:
            cmd += ["--settle-ms", str(settle_ms)]
        start = time.monotonic_ns()
        result = run(cmd, env=self.xvfb.env, cwd=self.scratch, stdout=subprocess.PIPE)
        end = time.monotonic_ns()
        values = key_values(result.stdout.decode())
        values["paint_s"] = (int(values["first_paint_ns"]) - start) / 1e9
        values["paint_cpu_s"] = int(values["first_paint_cpu_ns"]) / 1e9
        values["whole_s"] = (end - start) / 1e9
        return values

    def startup(self):
        runs = {"app": [], "bare": []}

        def side(name):
            def once():
                values = self._window_run(f"vc-bench-window-{name}")
                runs[name].append(values)
                return values["paint_cpu_s"]

            return once

        # The process's own CPU time to the first paint is the figure: the
        # wall time moves with whatever else the shared machine does.
        a, b = alternate(side("app"), side("bare"), max(self.pairs, 20), warmups=2)
        ratio = median_ratio(a, b)
        wall_a = [v["paint_s"] for v in runs["app"][-len(a):]]
        wall_b = [v["paint_s"] for v in runs["bare"][-len(b):]]
        wall_ratio = median_ratio(wall_a, wall_b)
        whole_a = [v["whole_s"] for v in runs["app"][-len(a):]]
        whole_b = [v["whole_s"] for v in runs["bare"][-len(b):]]
        return Row(
            "start-up", f"CPU ratio {ratio:.3f} (wall {wall_ratio:.3f})", "<= 1.3",
            ratio <= 1.3 and wall_ratio <= 1.3,
            [f"{len(a)} pairs; CPU time to first paint, program: median "
             f"{statistics.median(a) * 1e3:.1f} ms, bare Qt window "
             f"{statistics.median(b) * 1e3:.1f} ms",
             f"start to first paint (wall), program: median {statistics.median(wall_a) * 1e3:.1f} ms "
             f"({fmt_list([x * 1e3 for x in wall_a], 'ms', 1)})",
             f"start to first paint (wall), bare Qt window: median "
             f"{statistics.median(wall_b) * 1e3:.1f} ms "
             f"({fmt_list([x * 1e3 for x in wall_b], 'ms', 1)})",
             f"whole process (to exit): program {statistics.median(whole_a) * 1e3:.1f} ms, "
             f"bare {statistics.median(whole_b) * 1e3:.1f} ms"],
        )  # fmt: skip

    def memory(self):
        def side(name):
            def once():
                return int(self._window_run(f"vc-bench-window-{name}", settle_ms=500)["vm_hwm_kb"])

            return once

        a, b = alternate(side("app"), side("bare"), 5, warmups=0)
        idle_diff = (statistics.median(a) - statistics.median(b)) / 1024
        idle = Row(
            "memory, idle window", f"+{idle_diff:.1f} MB peak RSS", "<= +10 MB",
            idle_diff <= 10,
            [f"peak RSS 0.5 s after the first paint: program "
             f"{statistics.median(a) / 1024:.1f} MB, bare Qt window "
             f"{statistics.median(b) / 1024:.1f} MB (medians of 5)"],
        )  # fmt: skip

        work, out = self.workdir("memory")
        result = run([self.tool("vc-bench-job"), "memory", str(self.clips["tiny"]), str(out), "20"],
                     cwd=work, env=self.xvfb.env, stdout=subprocess.PIPE)  # fmt: skip
        rss = [int(line.split("rss_kb=")[1]) for line in result.stdout.decode().splitlines()
               if line.startswith("run=")]  # fmt: skip
        growth = (rss[-1] - rss[0]) / 1024
        repeated = Row(
            "memory, 20 conversions", f"{growth:+.2f} MB RSS run 1 -> 20", "<= +2 MB",
            growth <= 2,
            [f"RSS after each run (MB): {', '.join(f'{kb / 1024:.1f}' for kb in rss)}"],
        )  # fmt: skip
        return [idle, repeated]

    def batch_memory(self):
        work, out = self.workdir("batch-memory")
        clips = [str(clip) for clip in self.clips["batch100"]]
        result = run([self.tool("vc-bench-job"), "batch-memory", str(out), *clips], cwd=work,
                     env=self.xvfb.env, stdout=subprocess.PIPE)  # fmt: skip
        after = [key_values(line.replace(" ", "\n")) for line in result.stdout.decode().splitlines()
                 if line.startswith("batch=")]  # fmt: skip
        first, last = after[0], after[-1]
        growth = (int(last["rss_kb"]) - int(first["rss_kb"])) / 1024
        fds_first, fds_last = int(first["fds"]), int(last["fds"])
        peak, available = self._batch_peak_4k()
        peak_row = Row(
            "batch memory, 4K", f"peak {peak / 1e9:.2f} GB of {available / 1e9:.2f} GB available",
            "< available - 0.5 GB", peak < available - 512 * MB,
            [f"eight 2 s 3840x2160 clips in one batch: the program and every ffmpeg it ran "
             f"side by side, their resident memory summed, sampled every 50 ms; MemAvailable "
             f"before the batch {available / 1e9:.2f} GB"])
        return [Row(
            "batch memory", f"{growth:+.2f} MB RSS, descriptors {fds_first} -> {fds_last}",
            "<= +2 MB, descriptors as before", growth <= 2 and fds_last <= fds_first,
            [f"after a batch of 1 clip: {int(first['rss_kb']) / 1024:.1f} MB RSS, {fds_first} "
             f"open descriptors; after a batch of {len(clips)} clips (1 s 320x180) in the same "
             f"process: {int(last['rss_kb']) / 1024:.1f} MB, {fds_last}"],
        ), peak_row]  # fmt: skip

    def _batch_peak_4k(self):
        work, out = self.workdir("batch-4k")
        clips = [str(clip) for clip in self.clips["batch4k"]]
        available = mem_available()
        process = subprocess.Popen([self.tool("vc-bench-job"), "batch", str(out), *clips],
                                   cwd=work, env=self.xvfb.env, stdin=DEVNULL, stdout=DEVNULL,
                                   stderr=DEVNULL)  # fmt: skip
        peak = tree_rss_peak(process)
        if process.returncode != 0:
            raise RuntimeError("the 4K batch failed")
        self.clear(out)
        return peak, available

    def responsiveness(self):
        work, out = self.workdir("responsiveness")
        url = self.server.url(self.clips["served"].name)
        gaps, notes, download_gaps = [], [], []
        for _ in range(5):
            self.clear(out)
            result = run([self.tool("vc-bench-job"), "responsive", url, str(out)],
                         cwd=work, env=self.xvfb.env, stdout=subprocess.PIPE)  # fmt: skip
            text = result.stdout.decode()
            values = key_values(text)
            late = [line.partition("=")[2] for line in text.splitlines()
                    if line.startswith("ui_late=")]  # fmt: skip
            gap = int(values["longest_gap_ns"]) / 1e6
            download_gaps.append(int(values["downloading_longest_gap_ns"]) / 1e6)
            at = int(values["longest_gap_end_ns"]) / 1e9
            control = int(values["control_longest_gap_ns"]) / 1e6
            control_at = int(values["control_longest_gap_end_ns"]) / 1e9
            # A control thread stalled at the same moment means the whole
            # process was held up, not the UI thread by the program.
            shared = control >= gap / 2 and abs(control_at - at) * 1e3 <= gap
            gaps.append(gap)
            notes.append(f"{gap:.1f} ms at {at:.1f} s of {int(values['duration_ns']) / 1e9:.1f} s "
                         f"('{values['longest_gap_status']}'; control thread "
                         f"{control:.1f} ms at {control_at:.1f} s"
                         f"{', the same stall' if shared else ''}"
                         f"{'; UI thread late ' + ', '.join(late) if late else ''})")  # fmt: skip
        self.clear(out)
        gap = statistics.median(gaps)
        download_gap = statistics.median(download_gaps)
        return [Row(
            "responsiveness", f"longest gap {gap:.1f} ms", "<= 50 ms", gap <= 50,
            ["download and conversion in one job, 5 runs, median quoted; longest gaps: "
             + "; ".join(notes)],
        ), Row(
            "responsiveness, download", f"longest gap {download_gap:.1f} ms", "<= 50 ms",
            download_gap <= 50,
            ["the same runs while the status read 'Downloading video...' and the bar "
             "followed yt-dlp's progress; longest gaps (ms): "
             + ", ".join(f"{g:.1f}" for g in download_gaps)],
        )]  # fmt: skip


def table(rows):
    lines = ["| benchmark | figure | goal | holds |", "|---|---|---|---|"]
    for row in rows:
        lines.append(f"| {row.benchmark} | {row.figure} | {row.goal} | "
                     f"{'yes' if row.holds else 'no'} |")  # fmt: skip
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", required=True, type=Path)
    parser.add_argument("--pairs", type=int, default=7,
                        help="A/B pairs of the whole-process timings (at least 5)")
    parser.add_argument("--only", nargs="+", choices=BENCHMARKS, default=BENCHMARKS)
    parser.add_argument("--keep", action="store_true", help="keep the scratch folder")
    args = parser.parse_args()
    if args.pairs < 5:
        parser.error("--pairs must be at least 5")

    build_dir = args.build_dir.resolve()
    scratch = Path(tempfile.mkdtemp(prefix="vc-bench-"))
    rows, failures = [], []
    bench = None
    try:
        clips = make_inputs(scratch)
        bench = Bench(build_dir, scratch, clips, args.pairs)
        for name in [b for b in BENCHMARKS if b in args.only]:
            log(f"running {name} ...")
            started = time.monotonic()
            try:
                result = getattr(bench, name)()
            except Exception as error:  # one broken benchmark leaves the rest
                failures.append(f"{name}: {error}")
                log(f"  {name} failed: {error}")
                continue
            for row in result if isinstance(result, list) else [result]:
                rows.append(row)
                for detail in row.details:
                    log(f"  {detail}")
            log(f"  ({time.monotonic() - started:.0f} s)")
    finally:
        if bench is not None:
            bench.close()
        if args.keep:
            log(f"scratch folder kept: {scratch}")
        else:
            shutil.rmtree(scratch, ignore_errors=True)

    report = table(rows)
    details = "\n".join(f"- {row.benchmark}: {'; '.join(row.details)}" for row in rows)
    (build_dir / "benchmarks.md").write_text(report + "\n\n" + details + "\n")
    print()
    print(report)
    for failure in failures:
        print(f"benchmark failed to run: {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
