#!/usr/bin/env python3
"""Does any ffmpeg threading option speed up our DNxHR conversion without
changing the encoded video?

Makes a 10 s 1080p30 h264+AAC source with lavfi test sources in a temporary
folder, runs the program's "medium" command (A) and each variant (B) in
alternating A B pairs, checks the variant's video against A's with the
framemd5 muxer (packets with -c copy, and decoded frames), and prints a
markdown table. Temporary files are removed at the end.

Usage: python3 bench/ffmpeg_threading.py [pairs [variants]]
  pairs    A B pairs per variant (default 5)
  variants comma-separated 1-based rows of VARIANTS to run (default all)
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time
import shutil

PAIRS = int(sys.argv[1]) if len(sys.argv) > 1 else 5

# (label, options before -i, options after -i)
VARIANTS = [
    ("`-threads 1` before -i (decoder)", ["-threads", "1"], []),
    ("`-threads 2` before -i (decoder)", ["-threads", "2"], []),
    ("`-threads 4` before -i (decoder)", ["-threads", "4"], []),
    ("`-thread_type slice` before -i", ["-thread_type", "slice"], []),
    ("`-filter_threads 2`", ["-filter_threads", "2"], []),
    ("`-vf scale=threads=2` (swscale threads)", [], ["-vf", "scale=threads=2"]),
    ("`-threads 1` after -i (encoder)", [], ["-threads", "1"]),
    ("`-threads 2` after -i (encoder)", [], ["-threads", "2"]),
    ("`-threads 4` after -i (encoder)", [], ["-threads", "4"]),
    ("`-thread_type slice` after -i", [], ["-thread_type", "slice"]),
    ("`-thread_type frame` after -i", [], ["-thread_type", "frame"]),
]
if len(sys.argv) > 2:
    VARIANTS = [VARIANTS[int(i) - 1] for i in sys.argv[2].split(",")]


def command(src, out, pre, post, progress):
    # The program's command for a 1080p source at "medium", with the
    # variant's options inserted before -i (pre) or after it (post).
    return (["ffmpeg", "-hide_banner", "-loglevel", "info", "-y",
             "-progress", progress] + pre + ["-i", src] + post +
            ["-map", "0:v:0", "-map", "0:a", "-c:v", "dnxhd",
             "-profile:v", "dnxhr_sq", "-pix_fmt", "yuv422p",
             "-c:a", "pcm_s16le", out])


def run(cmd, log):
    """Run cmd with stdout+stderr to log; return (wall s, user+sys s)."""
    with open(log, "wb") as f:
        t0 = time.monotonic()
        p = subprocess.Popen(cmd, stdout=f, stderr=subprocess.STDOUT)
        _, status, ru = os.wait4(p.pid, 0)
        wall = time.monotonic() - t0
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        sys.exit("failed (%d): %s\nsee %s" % (p.returncode, " ".join(cmd), log))
    return wall, ru.ru_utime + ru.ru_stime


def framemd5(path, copy):
    """Per-frame hashes of the video stream (timestamps and md5 columns)."""
    cmd = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-i", path,
           "-map", "0:v"] + (["-c", "copy"] if copy else []) + ["-f", "framemd5", "-"]
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    return [l for l in out.splitlines() if l and not l.startswith("#")]


def main():
    tmp = tempfile.mkdtemp(prefix="dnxhr_threads_")
    try:
        src = os.path.join(tmp, "src.mp4")
        subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
                        "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=10",
                        "-f", "lavfi", "-i", "sine=duration=10",
                        "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
                        "-shortest", src], check=True)
        prog = os.path.join(tmp, "ffmpeg_progress.log")
        log = os.path.join(tmp, "ffmpeg.log")
        out_a = os.path.join(tmp, "a.mov")
        out_b = os.path.join(tmp, "b.mov")
        cmd_a = command(src, out_a, [], [], prog)

        run(cmd_a, log)  # warm-up (page cache), also the reference output
        ref_pkt, ref_dec = framemd5(out_a, True), framemd5(out_a, False)
        print("reference: %d video packets" % len(ref_pkt), file=sys.stderr)

        same = []
        for label, pre, post in VARIANTS:
            run(command(src, out_b, pre, post, prog), log)
            same.append((framemd5(out_b, True) == ref_pkt,
                         framemd5(out_b, False) == ref_dec))
            print("%-45s packets %s, decoded %s" % (label, *same[-1]), file=sys.stderr)

        load0 = os.getloadavg()[0]
        wa = [[] for _ in VARIANTS]; wb = [[] for _ in VARIANTS]
        ca = [[] for _ in VARIANTS]; cb = [[] for _ in VARIANTS]
        for i in range(PAIRS):
            for k, (label, pre, post) in enumerate(VARIANTS):
                w, c = run(cmd_a, log); wa[k].append(w); ca[k].append(c)
                w, c = run(command(src, out_b, pre, post, prog), log)
                wb[k].append(w); cb[k].append(c)
                print("pair %d %-45s A %.2f s  B %.2f s" % (i + 1, label, wa[k][-1], wb[k][-1]),
                      file=sys.stderr)

        print("| option | video identical (packets / decoded) | median wall A s | "
              "median wall B s | median ratio B/A | CPU ratio B/A |")
        print("|---|---|---|---|---|---|")
        for k, (label, _, _) in enumerate(VARIANTS):
            r = statistics.median(b / a for a, b in zip(wa[k], wb[k]))
            rc = statistics.median(b / a for a, b in zip(ca[k], cb[k]))
            yn = lambda x: "yes" if x else "no"
            print("| %s | %s / %s | %.2f | %.2f | %.3f | %.3f |" % (
                label, yn(same[k][0]), yn(same[k][1]),
                statistics.median(wa[k]), statistics.median(wb[k]), r, rc))
        print("\nnproc %d, 1-min load average %.1f at start of timing, %.1f at end, %d pairs"
              % (os.cpu_count(), load0, os.getloadavg()[0], PAIRS))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
