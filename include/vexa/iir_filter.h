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
    int ntaps;                  /* coefficients in use in b and a, 1..IIR_MAX_TAPS */
    double b[IIR_MAX_TAPS];     /* feed-forward: b[j] weighs the input j steps back */
    double a[IIR_MAX_TAPS];     /* feedback, subtracted; a[0] is taken as 1 and left at 1.0 */
    double dcgain;              /* gain at DC, set by the design functions */
    double hfgain;              /* gain at the Nyquist frequency, set by the design functions */
    double gain;                /* input gain: each feed-forward term is (b[j] * gain) * x */
    double xhist[IIR_MAX_TAPS]; /* last m inputs, oldest first (xhist[m-1] newest) */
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

/* --- gains ---------------------------------------------------------------------------------- */
VEXA_API double iirdcgain(const double *b, const double *a, int count);
VEXA_API double iirhfgain(const double *b, const double *a, int count);
VEXA_API int iirnormalise(double *coeffs, int count, double divisor);

/* --- filtering ------------------------------------------------------------------------------ */
VEXA_API int mIIRfilter(IIRfilt *filt, const double *in, double *out, int n);
VEXA_API int mIIRfiltfilt(IIRfilt *filt, const double *in, double *out, int n);
VEXA_API int mIIRfilterAdapt(IIRfiltAdapt *filt, const double *in, double *out, int n);

/* --- bilinear section design (no prewarping) ------------------------------------------------ */
VEXA_API int bilinear_real_pole(float f0, int fs, IIRfilt *filt);
VEXA_API int bilinear_real_zero(float f0, int fs, IIRfilt *filt);
VEXA_API int bilinear_complex_pole(float f0, float q, int fs, IIRfilt *filt);
VEXA_API int bilinear_complex_zero(float f0, float q, int fs, IIRfilt *filt);
VEXA_API int bilinear_complex_polezero(float pole_f0, float pole_q, float zero_f0, float zero_q,
                                       int fs, IIRfilt *filt);

/* --- filter description file and console dump ---------------------------------------------- */
VEXA_API int readIIRfilt(const char *path, IIRfilt *filt);
VEXA_API int dumpIIRfiltToFile(const char *path, IIRfilt filt);
VEXA_API void dumpIIRfilt(IIRfilt filt);

#ifdef __cplusplus
}
#endif

#endif
