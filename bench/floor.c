/*
 * floor: the least work any TGA-to-JPEG converter has to do.
 *
 * Reads an uncompressed TGA (type 2 with 24 or 32 bits, type 3 with 8 bits),
 * hands its pixels unchanged to tjCompress2 and writes the JPEG. No RLE, no
 * colour map, no alpha, no validation beyond what keeps it from reading past
 * its buffer. The benchmark times whole processes of this program as the
 * lower bound the real converter is measured against.
 *
 *   floor [-q Q] [-sub 420|422|444] [-accurate] [-optimize] [-progressive] IN OUT
 *   floor [same options] [-procs N] -batch OUTDIR IN...
 *
 * The second form is the floor of a batch: every IN in one process, one
 * TurboJPEG handle, OUTDIR/NAME.jpg for each. With -procs N it forks N
 * processes that share nothing, each taking every N-th file: what the
 * machine's cores give for this work when nothing at all is shared, the
 * ceiling for a converter's workers.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <turbojpeg.h>
#include <sys/wait.h>
#include <unistd.h>

static int fail(const char *what, const char *detail)
{
    fprintf(stderr, "floor: %s%s%s\n", what, detail ? ": " : "", detail ? detail : "");
    return 1;
}

/* One file: read, tjCompress2, write. The handle is the caller's, so the
   one-process loop below pays for it once, like a batch converter. */
static int convert(tjhandle tj, const char *in, const char *out, int quality, int subsamp, int flags)
{
    FILE *f = fopen(in, "rb");
    if (!f) return fail("cannot open", in);
    unsigned char h[18];
    if (fread(h, 1, 18, f) != 18) return fail("short header", in);
    int idlen = h[0], cmaptype = h[1], type = h[2];
    int cmaplen = h[5] | h[6] << 8, cmapbits = h[7];
    int w = h[12] | h[13] << 8, ht = h[14] | h[15] << 8, bpp = h[16], desc = h[17];
    int pf;
    if (type == 2 && bpp == 24) pf = TJPF_BGR;
    else if (type == 2 && bpp == 32) pf = TJPF_BGRA;
    else if (type == 3 && bpp == 8) { pf = TJPF_GRAY; subsamp = TJSAMP_GRAY; }
    else return fail("not an uncompressed 24/32-bit or 8-bit gray TGA", in);
    if (desc & 0x10) return fail("right-to-left files are not handled", in);
    long skip = idlen + (cmaptype ? (long)cmaplen * ((cmapbits + 7) / 8) : 0);
    if (skip && fseek(f, skip, SEEK_CUR) != 0) return fail("seek", in);

    size_t size = (size_t)w * ht * (bpp / 8);
    unsigned char *px = malloc(size);
    if (!px) return fail("out of memory", NULL);
    if (fread(px, 1, size, f) != size) return fail("truncated pixels", in);
    fclose(f);

    if (!(desc & 0x20)) flags |= TJFLAG_BOTTOMUP;
    unsigned char *jpeg = NULL;
    unsigned long jpegSize = 0;
    if (tjCompress2(tj, px, w, 0, ht, pf, &jpeg, &jpegSize, subsamp, quality, flags) != 0)
        return fail("tjCompress2", tjGetErrorStr2(tj));

    FILE *o = fopen(out, "wb");
    if (!o || fwrite(jpeg, 1, jpegSize, o) != jpegSize || fclose(o) != 0) return fail("cannot write", out);
    tjFree(jpeg);
    free(px);
    return 0;
}

#define USAGE "floor [-q Q] [-sub 420|422|444] [-accurate] [-optimize] [-progressive] IN OUT\n" \
              "       floor [same options] [-procs N] -batch OUTDIR IN...   (OUTDIR/NAME.jpg each)"

int main(int argc, char **argv)
{
    int quality = 85, subsamp = TJSAMP_420, flags = 0, optimize = 0, first = 0, procs = 1;
    const char *in = NULL, *out = NULL, *batch = NULL;
    for (int i = 1; i < argc && !first; i++) {
        if (!strcmp(argv[i], "-q") && i + 1 < argc) quality = atoi(argv[++i]);
        else if (!strcmp(argv[i], "-sub") && i + 1 < argc) {
            const char *s = argv[++i];
            subsamp = !strcmp(s, "444") ? TJSAMP_444 : !strcmp(s, "422") ? TJSAMP_422 : TJSAMP_420;
        }
        else if (!strcmp(argv[i], "-accurate")) flags |= TJFLAG_ACCURATEDCT;
        else if (!strcmp(argv[i], "-optimize")) optimize = 1;
        else if (!strcmp(argv[i], "-progressive")) flags |= TJFLAG_PROGRESSIVE;
        else if (!strcmp(argv[i], "-procs") && i + 1 < argc) procs = atoi(argv[++i]);
        else if (!strcmp(argv[i], "-batch") && i + 1 < argc) { batch = argv[++i]; first = i + 1; }
        else if (!in) in = argv[i];
        else if (!out) out = argv[i];
        else return fail("usage", USAGE);
    }
    if (batch ? first >= argc : (!in || !out)) return fail("usage", USAGE);
    if (procs < 1 || (procs > 1 && !batch)) return fail("usage", USAGE);

    /* Each process takes every procs-th file, before any TurboJPEG state
       exists, so the processes share no memory at all. */
    int part = 0;
    for (int k = 1; k < procs; k++) {
        pid_t pid = fork();
        if (pid < 0) return fail("fork", NULL);
        if (pid == 0) { part = k; procs = -procs; break; }
    }
    const int parent = procs > 0, step = parent ? procs : -procs;

    /* TurboJPEG 2.x has no flag for optimised Huffman tables; its documented
       route is the TJ_OPTIMIZE environment variable, read by tjCompress2. */
    if (optimize) setenv("TJ_OPTIMIZE", "1", 1);

    tjhandle tj = tjInitCompress();
    if (!tj) return fail("tjInitCompress", tjGetErrorStr2(NULL));
    if (!batch) {
        int rc = convert(tj, in, out, quality, subsamp, flags);
        tjDestroy(tj);
        return rc;
    }
    int rc = 0;
    for (int i = first + part; i < argc && !rc; i += step) {
        const char *name = strrchr(argv[i], '/');
        name = name ? name + 1 : argv[i];
        char path[4096];
        const char *dot = strrchr(name, '.');
        int len = dot && dot != name ? (int)(dot - name) : (int)strlen(name);
        if (snprintf(path, sizeof path, "%s/%.*s.jpg", batch, len, name) >= (int)sizeof path)
            rc = fail("path too long", argv[i]);
        else if (convert(tj, argv[i], path, quality, subsamp, flags) != 0) rc = 1;
    }
    tjDestroy(tj);
    if (!parent) _exit(rc);
    for (int k = 1; k < step; k++) {
        int st;
        if (wait(&st) < 0 || !WIFEXITED(st) || WEXITSTATUS(st) != 0) rc = 1;
    }
    return rc;
}
