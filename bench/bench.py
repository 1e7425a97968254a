#!/usr/bin/python3
"""Times vantorel-convert against its peers and the floor on the corpus.

Called by run-converter-bench.sh once the tools and the corpus exist; see
bench/README.md. Whole-process times come from hyperfine (medians), peak
memory from GNU time (%M, maximum resident set), size and PSNR from the
psnr helper against the source pixels.
"""
import argparse
import json
import os
import platform
import re
import shlex
import shutil
import statistics
import subprocess
import sys
import time

Q = 85
MIB = 1024 * 1024

PILLOW = ("import sys;from PIL import Image;i=Image.open(sys.argv[1]);"
          "i=Image.alpha_composite(Image.new('RGBA',i.size,'white'),i).convert('RGB') if i.mode=='RGBA' "
          "else i if i.mode in('RGB','L') else i.convert('RGB');"
          "i.save(sys.argv[2],quality=%d)" % Q)

PEERS = ["cjpeg", "imagemagick", "pillow"]


# Every single-file case: at most this many times the static floor's median.
STATIC_LIMIT = 1.0
# The installed (dynamically linked) converter's start on the small file: at
# most this many times the statically linked build's median.
INSTALLED_LIMIT = 1.1


def images(corpus, runs_small, runs_big, runs_batch, runs_start=200, smoke=False):
    c = lambda n: os.path.join(corpus, n)
    small = dict(runs=runs_small, warmup=2, rounds=3, warmup_each_round=True)
    big = dict(runs=runs_big, warmup=1, rounds=runs_big, warmup_each_round=False)
    batch = dict(runs=runs_batch, warmup=1, rounds=runs_batch, warmup_each_round=False)
    start = dict(runs=runs_start, warmup=10, rounds=5, warmup_each_round=True)
    if smoke:
        small = big = batch = start = dict(runs=1, warmup=0, rounds=1, warmup_each_round=False)
    imgs = [
        dict(key="rgb24", label="1920x1080 24-bit bottom-left", tga=c("rgb24_bl.tga"), floor_in=c("rgb24_bl.tga"),
             ref=c("rgb24_bl.ppm"), limit=STATIC_LIMIT, **small),
        dict(key="rgb24q90", label="1920x1080 24-bit bottom-left, quality 90 (4:4:4 from 90 up)", q=90,
             tga=c("rgb24_bl.tga"), floor_in=c("rgb24_bl.tga"), ref=c("rgb24_bl.ppm"), limit=STATIC_LIMIT, **small),
        dict(key="meta24", label="1920x1080 24-bit bottom-left, image ID and filled TGA 2.0 extension area",
             tga=c("meta24_bl.tga"), floor_in=c("meta24_bl.tga"), ref=c("meta24_bl.ppm"), limit=STATIC_LIMIT, **small),
        dict(key="rle32a", label="1920x1080 32-bit RLE top-left, alpha", tga=c("rgba32_rle_tl.tga"),
             floor_in=c("rgba32_rle_tl_raw.tga"), ref=c("rgba32_rle_tl.ppm"), limit=STATIC_LIMIT, **small),
        dict(key="gray8", label="1920x1080 8-bit grayscale", tga=c("gray8_bl.tga"), floor_in=c("gray8_bl.tga"),
             ref=c("gray8_bl.pgm"), limit=STATIC_LIMIT, **small),
        dict(key="cmap8", label="1920x1080 8-bit colour-mapped", tga=c("cmap8_bl.tga"), floor_in=c("cmap8_bl_raw.tga"),
             ref=c("cmap8_bl.ppm"), limit=STATIC_LIMIT, **small),
        dict(key="big24", label="8000x6000 24-bit bottom-left", tga=c("big24_bl.tga"), floor_in=c("big24_bl.tga"),
             ref=c("big24_bl.ppm"), limit=STATIC_LIMIT, **big),
        # The start of a process is most of the work on a small file: the
        # installed converter (linked as the package links it) against the
        # statically linked build, the app's cost per row.
        dict(key="start", label="320x240 24-bit bottom-left: installed converter start", tga=c("small24_bl.tga"),
             floor_in=c("small24_bl.tga"), ref=c("small24_bl.ppm"), limit=STATIC_LIMIT, start=True, **start),
        dict(key="batch", label="200 x 256x256 24-bit, one process each", tiles=c("tiles"), limit=None, **batch),
    ]
    return imgs


def tool_argv(tool, a, floor_flags, inp, out, q=Q):
    if tool == "vantorel":
        return [a.converter, "-q", str(q), "-out", "jpeg", "-o", out, inp]
    if tool == "installed":
        return [a.installed, "-q", str(q), "-out", "jpeg", "-o", out, inp]
    if tool == "cjpeg":
        # From quality 90 up the converter keeps full chroma; cjpeg is asked
        # for the same, so that sizes and PSNR compare like with like.
        sample = ["-sample", "1x1"] if q >= 90 else []
        return ["/usr/bin/cjpeg", "-quality", str(q)] + sample + ["-targa", "-outfile", out, inp]
    if tool == "imagemagick":
        return ["/usr/bin/convert", inp, "-quality", str(q), out]
    if tool == "pillow":
        return ["/usr/bin/python3", "-c", PILLOW.replace("quality=%d" % Q, "quality=%d" % q), inp, out]
    if tool in ("floor", "floor-plain", "floor-static"):
        flags = floor_flags if tool != "floor-plain" else []
        return [a.floor_static if tool == "floor-static" else a.floor, "-q", str(q)] + flags + [inp, out]
    raise ValueError(tool)


def command(tool, img, a, outdir):
    """The shell-free command line (or, for the batch, a shell loop) for hyperfine."""
    if "tiles" in img:
        # One process per file, all files in one timed command.
        argv = tool_argv(tool, a, img["floor_flags"], "$f", "$o")
        line = " ".join('"$f"' if x == "$f" else '"$o"' if x == "$o" else shlex.quote(x) for x in argv)
        return ('for f in %s/*.tga; do o=%s/"$(basename "$f" .tga)".jpg; %s || exit 1; done'
                % (shlex.quote(img["tiles"]), shlex.quote(outdir), line))
    inp = img["floor_in"] if tool.startswith("floor") else img["tga"]
    return shlex.join(tool_argv(tool, a, img["floor_flags"], inp, os.path.join(outdir, img["key"] + ".jpg"), img.get("q", Q)))


def run_once(cmd, shell):
    argv = ["sh", "-c", cmd] if shell else shlex.split(cmd)
    p = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    return p.returncode, (p.stderr or p.stdout).strip().splitlines()[-1:] or [""]


def peak_kib(cmd, shell, work):
    mf = os.path.join(work, "mem.txt")
    argv = ["/usr/bin/time", "-f", "%M", "-o", mf] + (["sh", "-c", cmd] if shell else shlex.split(cmd))
    subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(mf) as f:
        return int(f.read().split()[-1])


def metadata_bytes(jpg):
    """Bytes of the COM and APP1 (EXIF) segments: what the converter carries
    over from the TGA and no peer writes, left out of the size comparison."""
    with open(jpg, "rb") as f:
        data = f.read()
    i, extra = 2, 0
    while i + 4 <= len(data) and data[i] == 0xFF:
        marker, length = data[i + 1], (data[i + 2] << 8) | data[i + 3]
        if marker == 0xDA:
            break
        if marker in (0xFE, 0xE1):
            extra += 2 + length
        i += 2 + length
    return extra


def psnr(helper, ref, jpg):
    p = subprocess.run([helper, ref, jpg], stdout=subprocess.PIPE, text=True)
    if p.returncode != 0:
        return None
    v = p.stdout.split()
    return float(v[0]), float(v[1]), int(v[2])


def strip_app_segments(b):
    """JPEG bytes without APPn/COM segments, to compare encoder output only."""
    if b[:2] != b"\xff\xd8":
        return b
    out, i = bytearray(b[:2]), 2
    while i + 4 <= len(b) and b[i] == 0xFF:
        m, n = b[i + 1], int.from_bytes(b[i + 2:i + 4], "big")
        if m == 0xDA:
            break
        if not (0xE0 <= m <= 0xEF or m == 0xFE):
            out += b[i:i + 2 + n]
        i += 2 + n
    return bytes(out + b[i:])


def match_floor(a, img, work):
    """The tjCompress2 settings under which the floor writes the converter's JPEG, byte for byte."""
    vout, fout = os.path.join(work, "match-v.jpg"), os.path.join(work, "match-f.jpg")
    q = img.get("q", Q)
    if subprocess.run(tool_argv("vantorel", a, [], img["tga"], vout, q)).returncode != 0:
        return None
    want = strip_app_segments(open(vout, "rb").read())
    for sub in ("420", "444", "422"):
        for acc in ([], ["-accurate"]):
            for opt in ([], ["-optimize"]):
                for prog in ([], ["-progressive"]):
                    flags = ["-sub", sub] + acc + opt + prog
                    subprocess.run(tool_argv("floor", a, flags, img["floor_in"], fout, q), check=True)
                    if strip_app_segments(open(fout, "rb").read()) == want:
                        return flags
    return None


# Rows whose cost over the floor is also counted in instructions: wall-time
# margins of a millisecond or two drown in a shared machine's noise, the
# count of executed instructions does not.
INSTR_ROWS = ("rgb24", "rgb24q90", "meta24")


def instructions(cmd):
    """Instructions one run of cmd executes (valgrind's callgrind), or None."""
    p = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + shlex.split(cmd),
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    m = re.search(r"Collected : (\d+)", p.stderr)
    return int(m.group(1)) if p.returncode == 0 and m else None


def run_hyperfine(hf, js, log, times, cpu):
    """Runs one hyperfine round and adds each command's wall times and its
    mean CPU time (user + system, once per run) to times and cpu."""
    subprocess.run(hf, stdout=log, stderr=log, check=True)
    for r in json.load(open(js))["results"]:
        times[r["command"]] += r["times"]
        cpu[r["command"]] += [r["user"] + r["system"]] * len(r["times"])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--work", required=True)
    ap.add_argument("--corpus", help="default: WORK/corpus")
    ap.add_argument("--converter", required=True)
    ap.add_argument("--floor", required=True)
    ap.add_argument("--floor-static", required=True, help="floor.c linked statically, as the converter is")
    ap.add_argument("--installed", default="", help="the converter linked as the package links it")
    ap.add_argument("--runs-start", type=int, default=200)
    ap.add_argument("--smoke", action="store_true", help="one run of everything on a tiny corpus; no targets")
    ap.add_argument("--psnr", required=True)
    ap.add_argument("--runs-small", type=int, default=15)
    ap.add_argument("--runs-big", type=int, default=5)
    ap.add_argument("--runs-batch", type=int, default=3)
    ap.add_argument("--runs-batch-form", type=int, default=10)
    ap.add_argument("--only", default="", help="comma-separated image keys")
    a = ap.parse_args()
    work = a.work
    corpus = a.corpus or os.path.join(work, "corpus")
    res = os.path.join(work, "results")
    shutil.rmtree(res, ignore_errors=True)
    os.makedirs(res)
    imgs = images(corpus, a.runs_small, a.runs_big, a.runs_batch, a.runs_start, a.smoke)
    if a.smoke:
        a.runs_batch_form = 1
    want_batch_form = not a.only or "batchform" in a.only.split(",")
    if a.only:
        imgs = [i for i in imgs if i["key"] in a.only.split(",")]
    started = time.time()
    log = open(os.path.join(res, "hyperfine.log"), "w")

    flags = match_floor(a, images(corpus, 1, 1, 1)[0], res)
    a.floor_flags = flags if flags is not None else []
    # At quality 90 and up the converter may write 4:4:4: that row's floor
    # uses whatever settings reproduce the converter's bytes at that quality.
    flags90 = match_floor(a, images(corpus, 1, 1, 1)[1], res)
    for img in imgs:
        img["floor_flags"] = (flags90 or []) if img.get("q") == 90 else a.floor_flags
    tools = ["vantorel", "floor", "floor-static"] + PEERS
    if a.floor_flags not in ([], ["-sub", "420"]):
        tools.insert(3, "floor-plain")
    ver = subprocess.run([a.converter, "--version"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True).stdout.strip()
    print("vantorel-convert: %s (%s)" % (a.converter, ver.splitlines()[0] if ver else "no --version"))
    print("machine: %s, %d cores, %s; load average %.2f at start" % (
        platform.processor() or platform.machine(), os.cpu_count(), platform.platform(), os.getloadavg()[0]))
    if os.getloadavg()[0] > 1.0:
        print("WARNING: load average %.2f before the run: other work shares the CPUs, wall times and ratios "
              "will be noisy (compare the cpu columns)" % os.getloadavg()[0])
    if flags is None:
        print("floor: no tjCompress2 setting reproduces the converter's JPEG byte for byte; floor uses 4:2:0, "
              "fast DCT, standard Huffman tables (tjCompress2 defaults)")
    else:
        print("floor: tjCompress2 with %s reproduces vantorel-convert's 24-bit JPEG byte for byte; "
              "the floor uses the same settings" % " ".join(flags))
    if flags90 is None:
        print("floor at quality 90: no tjCompress2 setting reproduces the converter's JPEG; defaults used")
    else:
        print("floor at quality 90: %s reproduces the converter's JPEG byte for byte%s" % (
            " ".join(flags90), "" if "444" in flags90 else " (this converter does not write 4:4:4 at 90)"))
    print("floor-static: the same floor linked statically (libc and libturbojpeg.a), as the source build links "
          "the converter; the single-file targets are ratios to it")
    print("floor input: the RLE and colour-mapped files are timed on their uncompressed twins "
          "(same pixels; the floor does no RLE, palette or alpha work)")
    print()

    results = []
    for img in imgs:
        shell = "tiles" in img
        t0 = time.time()
        cmds, names = [], []
        row = dict(key=img["key"], label=img["label"], tools={})
        img_tools = tools
        if img.get("start"):
            img_tools = ["vantorel"] + (["installed"] if a.installed else []) + ["floor-static", "floor", "cjpeg"]
        for tool in img_tools:
            outdir = os.path.join(res, "out", tool)
            os.makedirs(outdir, exist_ok=True)
            cmd = command(tool, img, a, outdir)
            rc, err = run_once(cmd, shell)
            if rc != 0:
                row["tools"][tool] = dict(failed="exit %d: %s" % (rc, err[0][:100]))
                continue
            cmds.append(cmd)
            names.append(tool)
            row["tools"][tool] = dict(peak_kib=peak_kib(cmd, shell, res))
        # The runs are split into rounds with the commands in a rotating order,
        # so that load from elsewhere on the machine spreads over all of them
        # instead of landing on whichever command ran at that moment.
        rounds = max(1, min(img["rounds"], img["runs"]))
        per = -(-img["runs"] // rounds)
        times = {n: [] for n in names}
        cpu = {n: [] for n in names}
        for k in range(rounds):
            order = list(range(len(names)))
            order = order[k % len(order):] + order[:k % len(order)]
            js = os.path.join(res, "hyperfine-%s-%d.json" % (img["key"], k))
            warm = img["warmup"] if k == 0 or img["warmup_each_round"] else 0
            hf = ["hyperfine", "--style", "basic", "--warmup", str(warm), "--runs", str(per), "--export-json", js]
            if not shell:
                hf.append("-N")
            # Every run writes a new file, as a conversion into a fresh
            # output does: the floor would otherwise truncate and reuse the
            # last run's file while the converter, which never writes into
            # its output in place, pays for a new one on every run.
            for i in order:
                out = os.path.join(res, "out", names[i])
                gone = shlex.quote(out) + ("/*.jpg" if shell else "/" + shlex.quote(img["key"] + ".jpg"))
                hf += ["--prepare", "sh -c %s" % shlex.quote("rm -f " + gone)]
            for i in order:
                hf += ["-n", names[i], cmds[i]]
            log.write("\n### %s round %d\n" % (img["key"], k + 1))
            log.flush()
            run_hyperfine(hf, js, log, times, cpu)
        for n in names:
            row["tools"][n].update(median=statistics.median(times[n]), min=min(times[n]),
                                   cpu=statistics.mean(cpu[n]), runs=len(times[n]))
        # Size and PSNR against the source pixels.
        for tool in names:
            if tool == "floor-plain":
                continue
            outdir = os.path.join(res, "out", tool)
            if shell:
                sizes, ps, flips = 0, [], 0
                for t in sorted(os.listdir(img["tiles"])):
                    if t.endswith(".tga"):
                        jpg = os.path.join(outdir, t[:-4] + ".jpg")
                        sizes += os.path.getsize(jpg)
                        p = psnr(a.psnr, os.path.join(img["tiles"], t[:-4] + ".ppm"), jpg)
                        ps.append(p[0])
                        flips += p[1] > p[0] + 3
                row["tools"][tool].update(size=sizes, psnr=statistics.mean(ps), flipped=flips > 0)
            else:
                jpg = os.path.join(outdir, img["key"] + ".jpg")
                p = psnr(a.psnr, img["ref"], jpg)
                row["tools"][tool].update(size=os.path.getsize(jpg) - metadata_bytes(jpg), psnr=p[0] if p else float("nan"),
                                          flipped=bool(p and p[1] > p[0] + 3), components=p[2] if p else 0)
        if img["key"] in INSTR_ROWS:
            for tool in ("vantorel", "floor-static"):
                if tool in names:
                    row["tools"][tool]["instr"] = instructions(command(tool, img, a, os.path.join(res, "out", tool)))
        results.append(row)
        print("  timed %-7s in %5.1f s" % (img["key"], time.time() - t0), file=sys.stderr)

    batch_form = batch_form_section(a, corpus, res, log) if want_batch_form else None
    json.dump(dict(floor_flags=a.floor_flags, floor_flags_q90=flags90, results=results, batch_form=batch_form),
              open(os.path.join(res, "summary.json"), "w"), indent=1)
    report(results, a, imgs, started, batch_form)
    if a.smoke:
        # A smoke run fails only when something did not run or wrote wrong bytes.
        broken = ["%s: %s %s" % (row["key"], tool, r["failed"]) for row in results
                  for tool, r in row["tools"].items() if "failed" in r and tool.startswith(("vantorel", "installed", "floor"))]
        if batch_form:
            broken += ["batch form: %s %s" % (n, r["failed"]) for n, r in batch_form["tools"].items()
                       if "failed" in r and n.startswith(("vantorel", "floor"))]
            if not batch_form["identical"]:
                broken.append("batch form: the JPEGs differ from the single form's")
        if broken:
            print("smoke run FAILED:\n  " + "\n  ".join(broken))
            sys.exit(1)
        print("smoke run: every benchmark command ran (nothing was measured)")


PILLOW_POOL = ("import sys,os;from multiprocessing import Pool;from PIL import Image\n"
               "def one(f):\n"
               " i=Image.open(f);i=i.convert('RGB') if i.mode not in('RGB','L') else i\n"
               " i.save(os.path.join(sys.argv[1],os.path.basename(f)[:-4]+'.jpg'),quality=%d)\n"
               "if __name__=='__main__':\n"
               " with Pool(2) as p: p.map(one,sys.argv[2:],chunksize=8)" % Q)


def batch_form_section(a, corpus, res, log):
    """The batch form on the 200 tiles beside the one-process-per-file anchor,
    the floor loop and the peers that convert many files per command; peak
    memory with 2 workers on copies of the 8000x6000 file."""
    tiles = os.path.join(corpus, "tiles")
    files = sorted(os.path.join(tiles, t) for t in os.listdir(tiles) if t.endswith(".tga"))
    out = lambda n: os.path.join(res, "out-batch-form", n)
    q = shlex.quote
    dirs = {"vantorel -j2": "j2", "vantorel -j1": "j1", "floor loop": "floor", "floor 2 procs": "floor2",
            "per-process": "per-process",
            "xargs -P2 cjpeg": "cjpeg", "pillow pool(2)": "pillow", "mogrify": "mogrify"}
    cmds = [
        ("vantorel -j2", False, shlex.join([a.converter, "-j", "2", "--no-progress", "-q", str(Q), "-d", out("j2"), tiles])),
        ("vantorel -j1", False, shlex.join([a.converter, "-j", "1", "--no-progress", "-q", str(Q), "-d", out("j1"), tiles])),
        ("floor loop", False, shlex.join([a.floor, "-q", str(Q)] + a.floor_flags + ["-batch", out("floor")] + files)),
        # The floor loop split over two processes that share nothing: what
        # two cores of this machine give a plain split of this very work.
        ("floor 2 procs", False, shlex.join([a.floor, "-q", str(Q)] + a.floor_flags + ["-procs", "2", "-batch", out("floor2")]
                                            + files)),
        ("per-process", True, 'for f in %s/*.tga; do %s -q %d -out jpeg -o %s/"$(basename "$f" .tga)".jpg "$f" || exit 1; done'
         % (q(tiles), q(a.converter), Q, q(out("per-process")))),
        ("xargs -P2 cjpeg", True, "cd %s && ls *.tga | sed 's/[.]tga$//' | xargs -P2 -I{} /usr/bin/cjpeg -quality %d "
         "-targa -outfile %s/{}.jpg {}.tga" % (q(tiles), Q, q(out("cjpeg")))),
        ("pillow pool(2)", False, shlex.join(["/usr/bin/python3", "-c", PILLOW_POOL, out("pillow")] + files)),
        ("mogrify", False, shlex.join(["/usr/bin/mogrify", "-path", out("mogrify"), "-format", "jpg", "-quality", str(Q)] + files)),
    ]
    names, ok = [], []
    row = {}
    for k in ("j2", "j1", "floor", "floor2", "per-process", "cjpeg", "pillow", "mogrify"):
        os.makedirs(out(k), exist_ok=True)
    for name, shell, cmd in cmds:
        rc, err = run_once(cmd, shell)
        if rc != 0:
            row[name] = dict(failed="exit %d: %s" % (rc, err[0][:100]))
            continue
        names.append(name)
        ok.append((name, shell, cmd))
        row[name] = dict(peak_kib=peak_kib(cmd, shell, res))
    runs = max(1, a.runs_batch_form)
    # Short rounds, rotated, so every command meets each swing of a shared
    # host about as often as the others do.
    rounds = max(1, min(10, runs // 2))
    per = -(-runs // rounds)
    times = {n: [] for n in names}
    cpu = {n: [] for n in names}
    for k in range(rounds):
        order = ok[k % len(ok):] + ok[:k % len(ok)]
        js = os.path.join(res, "hyperfine-batch-form-%d.json" % k)
        # One hyperfine per command kind: -N only for the commands without a shell.
        for shell in (False, True):
            part = [c for c in order if c[1] == shell]
            if not part:
                continue
            hf = ["hyperfine", "--style", "basic", "--warmup", "1" if k == 0 else "0", "--runs", str(per),
                  "--export-json", js] + ([] if shell else ["-N"])
            # Every run writes into an empty folder, as a fresh batch does:
            # replacing existing files makes ext4 write them back at once
            # (auto_da_alloc), which would time the disk, not the converters.
            for name, _, cmd in part:
                hf += ["--prepare", "sh -c 'rm -rf %s && mkdir -p %s'" % (q(out(dirs[name])), q(out(dirs[name])))]
            for name, _, cmd in part:
                hf += ["-n", name, cmd]
            log.write("\n### batch form round %d (%s)\n" % (k + 1, "shell" if shell else "no shell"))
            log.flush()
            run_hyperfine(hf, js, log, times, cpu)
    for n in names:
        row[n].update(median=statistics.median(times[n]), cpu=statistics.mean(cpu[n]), runs=len(times[n]))
    # The batch form's files are the single form's, byte for byte.
    same = all(open(os.path.join(out("j2"), f), "rb").read() == open(os.path.join(out("per-process"), f), "rb").read()
               for f in os.listdir(out("per-process")))
    same = same and sorted(os.listdir(out("j2"))) == sorted(os.listdir(out("per-process")))
    # Peak memory: 2 workers on four names of the 8000x6000 file, so two are
    # always in flight.
    big = os.path.join(corpus, "big24_bl.tga")
    peak = None
    if os.path.exists(big):
        bigdir = os.path.join(res, "big-batch")
        os.makedirs(bigdir, exist_ok=True)
        for i in range(4):
            link = os.path.join(bigdir, "big%d.tga" % i)
            if not os.path.exists(link):
                os.link(big, link)
        peak = peak_kib(shlex.join([a.converter, "-j", "2", "--no-progress", "-d", out("big"), bigdir]), False, res)
        shutil.rmtree(out("big"), ignore_errors=True)
    return dict(tools=row, identical=same, peak_big_j2_kib=peak)


def report_batch_form(bf, p):
    t = bf["tools"]
    g = lambda n: t.get(n, {}).get("median")
    p("")
    p("Batch form: 200 files of 256x256 24-bit in one command, quality %d; medians; cpu = mean user+system per run." % Q)
    p("%-18s %10s %9s %8s %9s %s" % ("command", "median ms", "x floor", "cpu ms", "peak MiB", "note"))
    floor = g("floor loop")
    for n in ("vantorel -j2", "vantorel -j1", "floor loop", "floor 2 procs", "per-process", "xargs -P2 cjpeg",
              "pillow pool(2)", "mogrify"):
        r = t.get(n)
        if r is None:
            continue
        if "failed" in r:
            p("%-18s %s" % (n, "failed (" + r["failed"] + ")"))
            continue
        note = {"floor loop": "read + tjCompress2, one process, one core",
                "floor 2 procs": "the floor loop in 2 processes, every other file each",
                "per-process": "vantorel-convert single form, one process per file",
                "mogrify": "ImageMagick 6 writes bottom-left TGAs upside down"}.get(n, "")
        p("%-18s %10.1f %9s %8.1f %9.1f %s" % (n, r["median"] * 1000, "%.2f" % (r["median"] / floor) if floor else "-",
                                              r["cpu"] * 1000, r["peak_kib"] / 1024.0, note))
    j1, j2 = g("vantorel -j1"), g("vantorel -j2")
    decoded = 8000 * 6000 * 3 / MIB
    checks = []
    if j2:
        checks.append(("2 workers, whole command", "%.1f ms" % (j2 * 1000), "<= 70 ms", j2 * 1000 <= 70))
    if j1 and floor:
        checks.append(("1 worker / floor loop", "%.2fx" % (j1 / floor), "<= 1.10x", j1 / floor <= 1.1))
    floor2 = g("floor 2 procs")
    if j1 and j2 and floor and floor2:
        # Two virtual CPUs that share one core's vector units cannot give a
        # fixed 1.8x: the workers are held to what a plain split of the floor
        # over two processes gained in the same rounds.
        split = floor / floor2
        checks.append(("speed-up 2 vs 1 worker", "%.2fx" % (j1 / j2), ">= %.2fx (floor split)" % split, j1 / j2 >= split))

    if bf.get("peak_big_j2_kib"):
        pk = bf["peak_big_j2_kib"] / 1024.0
        checks.append(("peak, 2 workers, 8000x6000", "%.1f MiB = %.2fx" % (pk, pk / decoded),
                       "<= 2.2x %.1f MiB" % decoded, pk / decoded <= 2.2))
    checks.append(("same bytes as the single form", "yes" if bf["identical"] else "NO", "all 200", bf["identical"]))
    p("")
    p("%-32s %-22s %-20s %s" % ("batch target", "measured", "target", ""))
    for name, got, target, met in checks:
        p("%-32s %-22s %-20s %s" % (name, got, target, "met" if met else "MISSED"))
    if floor and floor2:
        p("%-32s %-22s %-20s %s" % ("(floor 2 procs vs floor loop)", "%.2fx" % (floor / floor2), "the split's speed-up", ""))
    return [c[0] for c in checks if not c[3]]


def report(results, a, imgs, started, batch_form=None):
    limits = {i["key"]: i for i in imgs}
    lines = []
    p = lines.append
    if a.smoke:
        p("SMOKE RUN: one run of each command on a tiny corpus; the figures below measure nothing.")
    p("Whole-process conversions at quality %d: medians of hyperfine runs; x floor and x best peer are ratios of medians;" % Q)
    p("cpu = mean user+system time per run (less sensitive to other load than wall time; targets use the medians);")
    p("peak = maximum resident set (GNU time %M); size (without the COM and EXIF segments carried from the TGA) and PSNR against the source pixels (alpha flattened over white).")
    p("")
    p("x static = ratio to floor-static (floor.c linked statically, as the converter is): the single-file targets.")
    p("")
    p("%-8s %-12s %10s %8s %8s %9s %8s %8s %9s %10s %8s %s" % (
        "image", "tool", "median ms", "x floor", "x static", "x b.peer", "cpu ms", "cpu x st", "peak MiB", "JPEG KiB",
        "PSNR dB", "note"))
    misses = []
    checks = []
    for row in results:
        t = row["tools"]
        floor = t.get("floor", {}).get("median")
        static = t.get("floor-static", {}).get("median")
        peers = {k: t[k]["median"] for k in PEERS if "median" in t.get(k, {})}
        best = min(peers.values()) if peers else None
        p("-- %s: %s" % (row["key"], row["label"]))
        for tool in ["vantorel", "installed", "floor", "floor-static", "floor-plain"] + PEERS:
            if tool not in t:
                continue
            r = t[tool]
            if "failed" in r:
                p("%-8s %-12s %s" % ("", tool, "cannot convert this file (" + r["failed"] + ")"))
                continue
            note = []
            if r.get("flipped"):
                note.append("UPSIDE DOWN")
            if tool == "floor" and row["key"] in ("rle32a", "cmap8"):
                note.append("on the uncompressed twin")
            if tool == "floor-plain":
                note.append("tjCompress2 defaults")
            if tool == "installed":
                note.append("linked as the package links it")
            if tool == "vantorel" and row["key"] == "start":
                note.append("linked statically, as the source build")
            if tool in PEERS and best and r["median"] == best:
                note.append("fastest peer")
            if row["key"] == "rle32a" and tool in ("cjpeg", "imagemagick", "floor") and r.get("psnr", 99) < 20:
                note.append("alpha ignored")
            scpu = t.get("floor-static", {}).get("cpu")
            p("%-8s %-12s %10.2f %8s %8s %9s %8.2f %8s %9.1f %10s %8s %s" % (
                "", tool, r["median"] * 1000,
                "%.2f" % (r["median"] / floor) if floor else "-",
                "%.2f" % (r["median"] / static) if static else "-",
                "%.2f" % (r["median"] / best) if best else "-",
                r["cpu"] * 1000, "%.2f" % (r["cpu"] / scpu) if scpu else "-",
                r["peak_kib"] / 1024.0,
                "%.1f" % (r["size"] / 1024.0) if "size" in r else "",
                "%.2f" % r["psnr"] if "psnr" in r else "",
                ", ".join(note)))
        v = t.get("vantorel", {})
        if "median" not in v:
            misses.append("%s: vantorel-convert failed (%s)" % (row["key"], v.get("failed")))
            continue
        # Targets.
        if best and v["median"] >= best:
            misses.append("%s: not faster than every peer (%.1f ms vs %.1f ms)" % (row["key"], v["median"] * 1000, best * 1000))
        lim = limits[row["key"]]["limit"]
        if lim and static:
            checks.append(("%s / floor-static" % row["key"], "%.2fx" % (v["median"] / static), "<= %.2fx" % lim,
                           v["median"] / static <= lim))
        inst = t.get("installed", {}).get("median")
        if row["key"] == "start" and inst:
            checks.append(("installed converter start", "%.2f ms = %.2fx static" % (inst * 1000, inst / v["median"]),
                           "<= %.2fx" % INSTALLED_LIMIT, inst / v["median"] <= INSTALLED_LIMIT))
        if row["key"] == "big24":
            cap = 1.1 * 8000 * 6000 * 3 / MIB
            if v["peak_kib"] / 1024.0 > cap:
                misses.append("big24: peak memory %.1f MiB, target <= %.1f MiB (1.1 x decoded size)" % (v["peak_kib"] / 1024.0, cap))
        c = t.get("cjpeg", {})
        if "size" in c and "size" in v:
            if v["size"] > c["size"]:
                misses.append("%s: JPEG larger than cjpeg's (%d vs %d bytes, %+.2f%%)" % (
                    row["key"], v["size"], c["size"], 100.0 * (v["size"] / c["size"] - 1)))
            if v["psnr"] < c["psnr"]:
                misses.append("%s: PSNR below cjpeg's (%.3f vs %.3f dB)" % (row["key"], v["psnr"], c["psnr"]))
        if v.get("flipped"):
            misses.append("%s: vantorel-convert's JPEG is upside down" % row["key"])
    # The 4:4:4 path against the 4:2:0 path, each over its own floor. Both
    # run the same tjCompress2 as their floors, so what differs is the work
    # around the encoder. The target is judged on instruction counts; the
    # wall-time margins are shown beside them, for a quiet machine to confirm.
    by = {row["key"]: row["tools"] for row in results}
    def over_floor(key, field):
        """The converter's (difference, ratio) to floor-static in one field of a row."""
        t = by.get(key, {})
        v, s = t.get("vantorel", {}).get(field), t.get("floor-static", {}).get(field)
        return (v - s, v / s) if v and s else None
    m420, m444, mmeta = (over_floor(k, "median") for k in ("rgb24", "rgb24q90", "meta24"))
    i420, i444 = (over_floor(k, "instr") for k in ("rgb24", "rgb24q90"))
    if i420 and i444:
        checks.append(("4:4:4 path over floor (instr.)", "%+.2f M (%.4fx)" % (i444[0] / 1e6, i444[1]),
                       "<= %.4fx, 4:2:0's" % i420[1], i444[1] <= i420[1]))
    if m420 and m444:
        p("4:4:4 path over its floor in wall time %+.2f ms (%.2fx), the 4:2:0 path %+.2f ms (%.2fx)"
          % (m444[0] * 1000, m444[1], m420[0] * 1000, m420[1]))
        if i420 and i444:
            p("in instructions %+.2f M (%.4fx) and %+.2f M (%.4fx)" % (i444[0] / 1e6, i444[1], i420[0] / 1e6, i420[1]))
    if m420 and mmeta:
        p("metadata: meta24 over its floor %+.2f ms (%.2fx), rgb24 %+.2f ms (%.2fx): carrying the extension area"
          % (mmeta[0] * 1000, mmeta[1], m420[0] * 1000, m420[1]))
        p("and the image ID costs %+.2f ms (shown; no target)" % ((mmeta[0] - m420[0]) * 1000))
    p("")
    p("Targets: faster than every peer on every image; every single-file case <= %.1fx the static floor; the" % STATIC_LIMIT)
    p("installed converter's start <= %.1fx the static build's; peak memory on big24 <= 1.1 x 137.3 MiB;" % INSTALLED_LIMIT)
    p("JPEG size and PSNR at least as good as cjpeg's; the 4:4:4 path (rgb24q90) no dearer against its floor")
    p("than the 4:2:0 path (rgb24) against its own, counted in instructions (valgrind), where a shared machine's")
    p("noise cannot decide it.")
    p("")
    p("%-32s %-22s %-20s %s" % ("target", "measured", "target", ""))
    for name, got, target, met in checks:
        p("%-32s %-22s %-20s %s" % (name, got, target, "met" if met else "MISSED"))
        if not met:
            misses.append("%s: %s, target %s" % (name, got, target))
    if batch_form:
        misses += ["batch form: " + m for m in report_batch_form(batch_form, p)]
    if misses:
        p("MISSED (%d):" % len(misses))
        for m in misses:
            p("  - " + m)
    else:
        p("All targets met.")
    p("(benchmark wall time %.0f s, load average %.2f at the end; hyperfine log and JSON in %s)" % (time.time() - started, os.getloadavg()[0], os.path.join(a.work, "results")))
    text = "\n".join(lines)
    print(text)
    with open(os.path.join(a.work, "results", "table.txt"), "w") as f:
        f.write(text + "\n")


if __name__ == "__main__":
    main()
