/*
 * psnr: PSNR of a JPEG against the source pixels it was made from.
 *
 *   psnr REF.ppm|REF.pgm OUT.jpg
 *
 * REF is a binary PPM (P6) or PGM (P5), top row first, holding exactly the
 * pixels a correct converter must encode (alpha already flattened over white,
 * colour maps already expanded). The JPEG is decoded with TurboJPEG's default
 * (accurate) decoder into the reference's channel count. Prints
 *   <psnr dB> <psnr dB of the vertically flipped JPEG> <jpeg components>
 * so that an upside-down result shows as a much better flipped figure.
 */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <turbojpeg.h>

static unsigned char *slurp(const char *path, unsigned long *size)
{
    FILE *f = fopen(path, "rb");
    if (!f) return NULL;
    fseek(f, 0, SEEK_END);
    long n = ftell(f);
    fseek(f, 0, SEEK_SET);
    unsigned char *b = malloc(n > 0 ? n : 1);
    if (!b || fread(b, 1, n, f) != (size_t)n) { fclose(f); free(b); return NULL; }
    fclose(f);
    *size = n;
    return b;
}

/* Reads the next whitespace-separated header number of a PNM file. */
static long pnm_num(const unsigned char *b, unsigned long n, unsigned long *pos)
{
    while (*pos < n) {
        if (b[*pos] == '#') { while (*pos < n && b[*pos] != '\n') (*pos)++; }
        else if (b[*pos] == ' ' || b[*pos] == '\n' || b[*pos] == '\r' || b[*pos] == '\t') (*pos)++;
        else break;
    }
    long v = 0;
    while (*pos < n && b[*pos] >= '0' && b[*pos] <= '9') v = v * 10 + (b[(*pos)++] - '0');
    return v;
}

int main(int argc, char **argv)
{
    if (argc != 3) { fprintf(stderr, "usage: psnr REF.ppm|REF.pgm OUT.jpg\n"); return 2; }
    unsigned long rn, jn;
    unsigned char *ref = slurp(argv[1], &rn), *jpg = slurp(argv[2], &jn);
    if (!ref || rn < 3 || ref[0] != 'P' || (ref[1] != '5' && ref[1] != '6')) { fprintf(stderr, "psnr: bad reference %s\n", argv[1]); return 2; }
    if (!jpg) { fprintf(stderr, "psnr: cannot read %s\n", argv[2]); return 2; }
    int ch = ref[1] == '6' ? 3 : 1;
    unsigned long pos = 2;
    long w = pnm_num(ref, rn, &pos), h = pnm_num(ref, rn, &pos), maxv = pnm_num(ref, rn, &pos);
    pos++; /* the single whitespace byte after maxval */
    if (maxv != 255 || pos + (unsigned long)(w * h * ch) > rn) { fprintf(stderr, "psnr: bad reference %s\n", argv[1]); return 2; }
    const unsigned char *rp = ref + pos;

    tjhandle tj = tjInitDecompress();
    int jw, jh, jsub, jcs;
    if (tjDecompressHeader3(tj, jpg, jn, &jw, &jh, &jsub, &jcs) != 0) { fprintf(stderr, "psnr: %s: %s\n", argv[2], tjGetErrorStr2(tj)); return 2; }
    if (jw != w || jh != h) { printf("nan nan %d size-%dx%d\n", jcs == TJCS_GRAY ? 1 : 3, jw, jh); return 0; }
    unsigned char *dp = malloc((size_t)w * h * ch);
    if (tjDecompress2(tj, jpg, jn, dp, w, 0, h, ch == 3 ? TJPF_RGB : TJPF_GRAY, 0) != 0) { fprintf(stderr, "psnr: %s: %s\n", argv[2], tjGetErrorStr2(tj)); return 2; }

    double se = 0, sef = 0;
    size_t row = (size_t)w * ch;
    for (long y = 0; y < h; y++) {
        const unsigned char *r = rp + y * row, *d = dp + y * row, *df = dp + (h - 1 - y) * row;
        unsigned long long s = 0, sf = 0;
        for (size_t i = 0; i < row; i++) {
            int e = (int)r[i] - d[i], ef = (int)r[i] - df[i];
            s += (unsigned)(e * e);
            sf += (unsigned)(ef * ef);
        }
        se += (double)s;
        sef += (double)sf;
    }
    double n = (double)w * h * ch;
    double p = se > 0 ? 10 * log10(255.0 * 255.0 * n / se) : 99.0;
    double pf = sef > 0 ? 10 * log10(255.0 * 255.0 * n / sef) : 99.0;
    printf("%.3f %.3f %d\n", p, pf, jcs == TJCS_GRAY ? 1 : 3);
    return 0;
}
