/*
 * IIR filter library: fixed-coefficient and coefficient-track filter records, DC and Nyquist
 * gains, block and zero-phase filtering, bilinear section design, and the filter description
 * file. Records are flat and owned by the caller; the library never allocates one.
 */
#ifndef VEXA_IIR_FILTER_H
#define VEXA_IIR_FILTER_H

#include "vexa/export.h"

#ifdef __cplusplus
extern "C" {
#endif

#define IIR_MAX_TAPS 20     /* capacity of every coefficient and history array */
#define IIR_ADAPT_LEN 16384 /* values per coefficient track: the longest block of mIIRfilterAdapt */

/* A fixed-coefficient filter y = gain * H(z) x,
 *   H(z) = (b[0] + b[1] z^-1 + ... + b[m] z^-m) / (1 + a[1] z^-1 + ... + a[m] z^-m),
 * with order m = ntaps - 1. Plain data: may be copied whole. */
typedef struct IIRfilt {
    char name[52];              /* NUL-terminated; not used by filtering */
    int fs;                     /* sample rate in Hz; not used by filtering */
    int ntaps;                  /* coefficients in use in b and a, 1..IIR_MAX_TAPS; order ntaps - 1 */
    double b[IIR_MAX_TAPS];     /* feed-forward: b[j] weighs the input j steps back */
    double a[IIR_MAX_TAPS];     /* feedback, subtracted; a[0] is taken as 1 and left at 1.0 */
    double dcgain;              /* gain at DC, set by the design functions */
    double hfgain;              /* gain at the Nyquist frequency, set by the design functions */
    double gain;                /* input gain: each feed-forward term is (b[j] * gain) * x */
    double xhist[IIR_MAX_TAPS]; /* last m inputs, oldest first (xhist[m-1] newest); zeros at rest */
    double yhist[IIR_MAX_TAPS]; /* last m outputs, arranged like xhist */
} IIRfilt;

/* A filter whose coefficients change from sample to sample: b[j][i] and a[j][i] are tap j's
 * coefficients for output sample i of the current block. About 5 MB: allocate it once. */
typedef struct IIRfiltAdapt {
    char name[52];
    int fs;
    int ntaps;
    double b[IIR_MAX_TAPS][IIR_ADAPT_LEN];
    double a[IIR_MAX_TAPS][IIR_ADAPT_LEN]; /* track a[0] takes no part; left all 1.0 */
    double dcgain;
    double hfgain;
    double gain;
    double xhist[IIR_MAX_TAPS];
    double yhist[IIR_MAX_TAPS];
} IIRfiltAdapt;

/* --- gains ----------------------------------------------------------------------------------
 * Plain functions on coefficient arrays: b and a each hold `count` doubles and are read only,
 * a[0] as stored. Nothing is checked: count <= 0 gives NaN (0.0 / 0.0), a zero denominator sum
 * gives an infinity or NaN. */

/* Gain at DC, H(1): (b[0] + ... + b[count-1]) / (a[0] + ... + a[count-1]), summed in index order. */
VEXA_API double iirdcgain(const double *b, const double *a, int count);

/* Gain at the Nyquist frequency, H(-1): the same sums with signs +, -, +, ... from index 0. */
VEXA_API double iirhfgain(const double *b, const double *a, int count);

/* coeffs[k] = coeffs[k] / divisor for k < count, in place (a division per element, not a
 * multiplication by the reciprocal). count <= 0 changes nothing. Always returns 0. */
VEXA_API int iirnormalise(double *coeffs, int count, double divisor);

/* --- filtering -------------------------------------------------------------------------------
 * Direct form I with m = ntaps - 1: for each output sample i, in order, starting from 0.0,
 *   for j = 0..m: y[i] += (b[j] * gain) * x[i-j];  y[i] -= a[j] * y[i-j];
 * with a[0] taken as 0.0 during the call (so tap 0 adds 0.0 * y[i], which turns an infinite
 * partial sum into NaN). Samples before the block come from xhist / yhist, which afterwards
 * hold the last m samples of the old history followed by the block. The results are exact to
 * the bit in this order, so consecutive calls of any lengths equal one call over the whole
 * signal. The record must not be used by two calls at once.
 *
 * Requirements: 1 <= filt->ntaps <= IIR_MAX_TAPS and n >= 0; otherwise nothing is touched, a
 * "### " line goes to standard error and the result is -1. */

/* Filters n samples of `in` into `out` (both n doubles; distinct, not overlapping). Writes only
 * out[0..n-1], filt->xhist, filt->yhist, and filt->a[0] (exactly 1.0 on return, whatever it held).
 * Allocates nothing. Returns 0, or -1 as above. */
VEXA_API int mIIRfilter(IIRfilt *filt, const double *in, double *out, int n);

/* Zero-phase filtering: mIIRfilter forward over `in`, then over the reversed result, reversed
 * into `out`; the magnitude response (and `gain`) applies twice. Both passes run on the record's
 * histories unreset, so the call advances them by 2n samples. `in` and `out` may be the same
 * array. Takes two temporary vectors of n doubles for the call. Returns 0; -1 when a vector
 * cannot be allocated ("### mIIRfiltfilt: error allocating tmp1 vector." or "... tmp2 ...") or
 * the record or n is refused as above, leaving `out` and the record as they were. */
VEXA_API int mIIRfiltfilt(IIRfilt *filt, const double *in, double *out, int n);

/* Filtering with coefficient tracks: for output sample i the coefficients are column i,
 * b[j][i] and a[j][i] (j >= 1; track a[0] takes no part), and
 *   F = sum_j (b[j][i] * gain) * x[i-j],  G = sum_{j>=1} a[j][i] * y[i-j],  y[i] = F - G,
 * each sum accumulated from 0.0 in tap order, so results can differ in the last bits from
 * mIIRfilter with the same coefficients. Histories as in mIIRfilter. `in` and `out` hold n
 * doubles, distinct and not overlapping. Writes out[0..n-1], the histories, and all
 * IIR_ADAPT_LEN values of track a[0] (to exactly 1.0). Allocates nothing.
 * Requirements: 1 <= ntaps <= IIR_MAX_TAPS and 0 <= n <= IIR_ADAPT_LEN; otherwise nothing is
 * touched, a "### " line goes to standard error and the result is -1. Otherwise returns 0. */
VEXA_API int mIIRfilterAdapt(IIRfiltAdapt *filt, const double *in, double *out, int n);

/* --- bilinear section design (no prewarping) --------------------------------------------------
 * Each design maps an analogue section by s = 2 fs (1 - z^-1) / (1 + z^-1) with w = 2 pi f0 used
 * unchanged, so f0 lands at (fs / pi) atan(pi f0 / fs). f0 in Hz, q a plain number, fs in Hz;
 * nothing is checked (zero frequencies or q give infinities or NaN). Fills name (cut to 51
 * characters), fs, ntaps (2 real, 3 complex), b and a of those taps (a[0] = 1), dcgain and
 * hfgain of the new coefficients, and gain = 1.0; histories and the taps beyond are left as they
 * were, so set the histories before filtering. Every section has unit DC gain. Always returns 0. */

/* w / (s + w), named "brp<f0>-<fs>". */
VEXA_API int bilinear_real_pole(float f0, int fs, IIRfilt *filt);
/* (s + w) / w, the exact inverse of the real pole; pole at z = -1, so hfgain is infinite.
 * Named "brz<f0>-<fs>". */
VEXA_API int bilinear_real_zero(float f0, int fs, IIRfilt *filt);
/* Feedback from s^2 + (w/q) s + w^2; feed-forward the fixed polynomial 1, -2, -1 scaled to unit
 * DC gain. Named "bcp<f0>-<fs>", e.g. "bcp100.00-800". */
VEXA_API int bilinear_complex_pole(float f0, float q, int fs, IIRfilt *filt);
/* The exact inverse of bilinear_complex_pole: feed-forward from (s^2 + (w/q) s + w^2) / w^2,
 * feedback 1, -2, -1, which has a root outside the unit circle: unstable on its own.
 * Named "bcz<f0>-<fs>". */
VEXA_API int bilinear_complex_zero(float f0, float q, int fs, IIRfilt *filt);
/* (wp^2 / wz^2) (s^2 + (wz/qz) s + wz^2) / (s^2 + (wp/qp) s + wp^2): a complex pole section
 * followed by a complex zero section in one. Named "bcpz<pole_f0>-<zero_f0>-<fs>". */
VEXA_API int bilinear_complex_polezero(float pole_f0, float pole_q, float zero_f0, float zero_q,
                                       int fs, IIRfilt *filt);

/* --- filter description file and console dump -------------------------------------------------
 * The file: one statement per line, tokens separated by blanks, tabs and newlines; "#" starts a
 * comment; lines are numbered from 0 and read in pieces of at most 499 characters.
 *   NAME <text>      first 19 characters          GAIN <real>    rejected < 0 or > 1e20
 *   FS <int>         rejected when negative       NTAPS <int>    rejected outside 1..20
 *   NORM dc|hf       after the whole file, divide b by iirdcgain / iirhfgain of the record
 *   COEFF <b> <a>    the next tap, while fewer than ntaps (and IIR_MAX_TAPS) taps are filled
 * Progress notes ("*** ") go to standard output, errors ("### ") to standard error. */

/* Fills the caller's record from the file at `path`, changing only what the file sets (name,
 * fs, ntaps, gain, b, a); dcgain, hfgain and the histories are never set. On entry ntaps must
 * be what COEFF lines before any NTAPS line are measured against (0 for a cleared record).
 * Integers beyond int saturate. Returns 0, or -1 when the file cannot be opened, a value is
 * rejected (the rejected value stays in the record) or NORM is neither "dc" nor "hf". Only a
 * regular file is read (of any size): a path naming a FIFO, a device or a directory fails as
 * one that cannot be opened, "### readfilt: error opening file." then "<path> is a FIFO". */
VEXA_API int readIIRfilt(const char *path, IIRfilt *filt);

/* Writes the record as a description file at `path` (created or truncated): a comment header
 * with the date, NAME, NTAPS, GAIN (10 decimals), FS, and one COEFF line per tap (20
 * significant digits, "%05.20g"), so that reading it back restores ntaps, fs, b and a exactly.
 * Returns 0 once the file was opened, -1 when it cannot be. */
VEXA_API int dumpIIRfiltToFile(const char *path, IIRfilt filt);

/* Prints name, fs, ntaps, gain, then b/a and xhist/yhist of each tap ("%+05.20f") on standard
 * output, between two lines of 80 "-". */
VEXA_API void dumpIIRfilt(IIRfilt filt);

#ifdef __cplusplus
}
#endif

#endif
