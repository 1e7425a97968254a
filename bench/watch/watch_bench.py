#!/usr/bin/env python3
"""The watch mode of vantorel-convert, measured (see run-watch-bench.sh).

1. Latency: a 256x256 TGA is written and closed in a watched folder; the time
   from the close to its JPEG appearing (seen through inotify, not polled),
   less the conversion's own time (the "ms" of its JSON line).
   Target: at most 5 ms (median).
2. Idle cost: the watcher's utime + stime over an idle period. Target: 0.
3. Many files moved in at once: N files renamed into the watched folder; all
   converted, none twice, and the throughput within 10 % of the batch form's
   on the same files (best of the rounds of each, interleaved).

--smoke: tiny inputs, short idle period, every check of correctness but no
timing target checked.
"""
import argparse
import ctypes
import json
import os
import select
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import time

IN_MOVED_TO = 0x80
IN_CREATE = 0x100
libc = ctypes.CDLL("libc.so.6", use_errno=True)


def tga(w, h, seed):
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, w, h, 24, 0)
    rows = bytearray()
    for y in range(h):
        rows += bytes(((x * 7 + y * 3 + seed * 31) * (1 + (x ^ y) % 3)) & 255 for x in range(w * 3))
    return header + bytes(rows)


class Watching:
    def __init__(self, converter, args, scratch):
        self.out_path = os.path.join(scratch, "watch.out")
        self.err_path = os.path.join(scratch, "watch.err")
        self.out = open(self.out_path, "wb")
        self.err = open(self.err_path, "wb")
        self.proc = subprocess.Popen([converter, "--watch", "--json"] + args, stdout=self.out, stderr=self.err,
                                     stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while b"watching" not in open(self.err_path, "rb").read():
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise SystemExit("the watcher did not start: " + open(self.err_path).read())
            time.sleep(0.01)

    def lines(self):
        text = open(self.out_path, "rb").read().decode("utf-8", "replace")
        return [json.loads(l) for l in text.splitlines() if l.endswith("}")]

    def cpu_ticks(self):
        fields = open("/proc/%d/stat" % self.proc.pid).read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])  # utime, stime

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        code = self.proc.wait(timeout=120)
        self.out.close()
        self.err.close()
        return code


def latency(converter, work, samples, smoke):
    folder = os.path.join(work, "latency")
    os.makedirs(folder)
    w = Watching(converter, ["-j", "1", folder], work)
    fd = libc.inotify_init1(os.O_NONBLOCK)
    if fd < 0 or libc.inotify_add_watch(fd, folder.encode(), IN_CREATE | IN_MOVED_TO) < 0:
        raise SystemExit("inotify: " + os.strerror(ctypes.get_errno()))
    body = tga(256, 256, 1)
    # The conversion's own time: the batch form's "ms" for the same file
    # (the time a worker spends on it, as the watch mode's line tells it).
    same = os.path.join(work, "same")
    os.makedirs(same)
    for i in range(max(samples, 20)):
        open(os.path.join(same, "s%04d.tga" % i), "wb").write(body)
    out = subprocess.run([converter, "--json", "-j", "1", same], check=True, capture_output=True).stdout
    conversion = statistics.median(json.loads(l)["ms"] for l in out.decode().splitlines())
    raws = []
    for i in range(samples):
        name = "shot%04d" % i
        f = os.open(os.path.join(folder, name + ".tga"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        os.write(f, body)
        # Read before the close: the watcher may run first once it is woken.
        closed = time.perf_counter()
        os.close(f)
        seen = None
        while seen is None:
            select.select([fd], [], [], 10)
            data = os.read(fd, 65536)
            at = 0
            while at < len(data):
                _, mask, _, length = struct.unpack_from("iIII", data, at)
                ev = data[at + 16:at + 16 + length].rstrip(b"\0").decode()
                at += 16 + length
                if ev == name + ".jpg":
                    seen = time.perf_counter()
        raws.append((seen - closed) * 1000)
        time.sleep(0.02)  # the machine otherwise idle before the next one
    os.close(fd)
    w.stop()
    converted = len(w.lines())
    w.stop()
    raw = statistics.median(raws)
    p90 = sorted(raws)[int(len(raws) * 0.9) - 1] if len(raws) >= 10 else max(raws)
    print("latency: %d files 256x256: close to JPEG median %.2f ms (p90 %.2f, max %.2f); the conversion alone "
          "%.2f ms; the difference %.2f ms" % (samples, raw, p90, max(raws), conversion, raw - conversion))
    return converted == samples and (smoke or raw - conversion <= 5.0)


def idle(converter, work, seconds, smoke):
    folder = os.path.join(work, "idle")
    os.makedirs(os.path.join(folder, "sub"))
    for i in range(3):
        open(os.path.join(folder, "sub", "f%d.tga" % i), "wb").write(tga(32, 32, i))
    w = Watching(converter, [folder], work)
    while len(w.lines()) < 3:
        time.sleep(0.01)
    time.sleep(0.5)
    before = w.cpu_ticks()
    time.sleep(seconds)
    after = w.cpu_ticks()
    w.stop()
    hz = os.sysconf("SC_CLK_TCK")
    print("idle: %d ticks (1/%d s) of utime+stime over %.0f s idle" % (after - before, hz, seconds))
    return smoke or after == before


def many(converter, work, count, rounds, side, smoke):
    staging = os.path.join(work, "staging")
    watched = os.path.join(work, "watched")
    os.makedirs(staging)
    os.makedirs(watched)
    bodies = [tga(side, side, s) for s in range(16)]
    names = ["frame%05d.tga" % i for i in range(count)]
    for i, n in enumerate(names):
        open(os.path.join(staging, n), "wb").write(bodies[i % len(bodies)])
    watch_rates, batch_rates, ok = [], [], True
    for r in range(rounds):
        # The watch mode: every file renamed in at once.
        w = Watching(converter, [watched], work)
        t0 = time.perf_counter()
        for n in names:
            os.rename(os.path.join(staging, n), os.path.join(watched, n))
        deadline = time.monotonic() + 600
        while True:
            text = open(w.out_path, "rb").read()
            if text.count(b"\n") >= count or time.monotonic() > deadline:
                break
            time.sleep(0.005)
        t1 = time.perf_counter()
        time.sleep(0.2)  # anything converted twice would show now
        w.stop()
        lines = w.lines()
        inputs = [l["input"] for l in lines]
        converted = sum(1 for l in lines if l["status"] == "converted")
        twice = len(inputs) - len(set(inputs))
        jpegs = sum(1 for n in os.listdir(watched) if n.endswith(".jpg"))
        if converted != count or twice or jpegs != count:
            print("many: round %d: %d converted of %d, %d twice, %d JPEG files" % (r, converted, count, twice, jpegs))
            ok = False
        watch_rates.append(count / (t1 - t0))
        for n in os.listdir(watched):
            if n.endswith(".jpg"):
                os.unlink(os.path.join(watched, n))
        # The batch form on the same files, where they are now.
        t0 = time.perf_counter()
        subprocess.run([converter, "--no-progress", watched], check=True, stderr=subprocess.DEVNULL)
        t1 = time.perf_counter()
        batch_rates.append(count / (t1 - t0))
        for n in names:
            os.rename(os.path.join(watched, n), os.path.join(staging, n))
            os.unlink(os.path.join(watched, n[:-4] + ".jpg"))
    best_w, best_b = max(watch_rates), max(batch_rates)
    print("many: %d files %dx%d moved in at once, %d rounds: watch %.0f files/s (rounds %s), batch %.0f files/s "
          "(rounds %s): watch/batch %.3f" % (count, side, side, rounds, best_w, ", ".join("%.0f" % x for x in watch_rates),
                                            best_b, ", ".join("%.0f" % x for x in batch_rates), best_w / best_b))
    return ok and (smoke or best_w >= 0.9 * best_b)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("converter")
    ap.add_argument("--smoke", action="store_true")
    ap.add_argument("--files", type=int, default=10000)
    ap.add_argument("--side", type=int, default=128)
    a = ap.parse_args()
    work = tempfile.mkdtemp(prefix="vt-watch-bench-")
    try:
        results = {
            "latency": latency(a.converter, work, 5 if a.smoke else 100, a.smoke),
            "idle": idle(a.converter, work, 1 if a.smoke else 10, a.smoke),
            "many": many(a.converter, work, 50 if a.smoke else a.files, 1 if a.smoke else 3,
                         32 if a.smoke else a.side, a.smoke),
        }
    finally:
        shutil.rmtree(work, ignore_errors=True)
    failed = [k for k, v in results.items() if not v]
    print("watch bench: %s" % ("every target met" if not failed and not a.smoke else
                               "smoke run passed" if not failed else "missed: " + ", ".join(failed)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
