// First- and second-order sections by the bilinear transform s = 2 fs (1 - z^-1) / (1 + z^-1),
// with the analogue angular frequency used unchanged (no prewarping).
#include <cstdio>

#include "vexa/iir_filter.h"

namespace {

// w = 2 pi f0: the doubling in single precision, the product with pi in 80-bit extended
// precision, rounded once to double. This differs from the double product in the last bit for
// some frequencies, and the designs depend on it bit for bit.
double angular(float f0)
{
    const float twice = f0 + f0;
    const long double pi = 3.14159265358979323846264338327950288L;
    return static_cast<double>(static_cast<long double>(twice) * pi);
}

struct Section {
    int ntaps;
    double b[3];
    double a[3];
};

void store(IIRfilt *filt, const Section &s, int fs)
{
    filt->fs = fs;
    filt->ntaps = s.ntaps;
    filt->dcgain = iirdcgain(s.b, s.a, s.ntaps);
    filt->hfgain = iirhfgain(s.b, s.a, s.ntaps);
    filt->gain = 1.0;
    for (int j = 0; j < s.ntaps; ++j) {
        filt->b[j] = s.b[j];
        filt->a[j] = s.a[j];
    }
}

// Names the design and stores its section. snprintf cuts a name that does not fit the 52-byte
// field and always terminates it.
template <class... Args>
int finish(IIRfilt *filt, const Section &s, int fs, const char *format, Args... args)
{
    std::snprintf(filt->name, sizeof filt->name, format, args...);
    store(filt, s, fs);
    return 0;
}

// The terms every second-order section starts from.
struct Quadratic {
    double w;  // angular frequency
    double S;  // sampling rate
    double q;  // quality factor
    double w2; // w squared
};

Quadratic quadratic(float f0, float q, int fs)
{
    const double w = angular(f0);
    return {w, static_cast<double>(fs), static_cast<double>(q), w * w};
}

} // namespace

extern "C" {

// w / (s + w)
int bilinear_real_pole(float f0, int fs, IIRfilt *filt)
{
    const double w = angular(f0);
    const double S = fs;
    const double c = (S + S) + w;
    const Section s{2, {w / c, w / c, 0.0}, {1.0, (w - (S + S)) / c, 0.0}};
    return finish(filt, s, fs, "brp%3.2f-%d", static_cast<double>(f0), fs);
}

// (s + w) / w
int bilinear_real_zero(float f0, int fs, IIRfilt *filt)
{
    const double w = angular(f0);
    const double S = fs;
    const Section s{2, {((S + S) + w) / w, (S * (-2) + w) / w, 0.0}, {1.0, 1.0, 0.0}};
    return finish(filt, s, fs, "brz%3.2f-%d", static_cast<double>(f0), fs);
}

// Feedback from s^2 + (w/q) s + w^2; the numerator is the fixed polynomial 1, -2, -1 scaled by
// -2/m so that the DC gain is 1.
int bilinear_complex_pole(float f0, float q, int fs, IIRfilt *filt)
{
    const auto [w, S, qd, w2] = quadratic(f0, q, fs);
    const double m = (S * (w + w) + (qd * w2 + S * ((4 * qd) * S))) / (qd * w2);
    const Section s{3,
                    {(1 / m) * (-2), (-2 / m) * (-2), (-1 / m) * (-2)},
                    {1.0, ((w2 + w2) - S * (8 * S)) / (m * w2),
                     ((qd * w2 + S * ((4 * qd) * S)) - S * (w + w)) / ((qd * m) * w2)}};
    return finish(filt, s, fs, "bcp%3.2f-%d", static_cast<double>(f0), fs);
}

// Feed-forward from (s^2 + (w/q) s + w^2) / w^2 scaled by -1/2, over the fixed polynomial
// 1, -2, -1: the exact inverse of the complex pole section.
int bilinear_complex_zero(float f0, float q, int fs, IIRfilt *filt)
{
    const auto [w, S, qd, w2] = quadratic(f0, q, fs);
    const double h = ((-qd) * w2) / 2 - S * ((qd + qd) * S);
    const Section s{3,
                    {(h - S * w) / (qd * w2), (S * (4 * S) - w2) / w2, (S * w + h) / (qd * w2)},
                    {1.0, -2.0, -1.0}};
    return finish(filt, s, fs, "bcz%3.2f-%d", static_cast<double>(f0), fs);
}

// (wp^2 / wz^2) (s^2 + (wz/qz) s + wz^2) / (s^2 + (wp/qp) s + wp^2)
int bilinear_complex_polezero(float pole_f0, float pole_q, float zero_f0, float zero_q, int fs,
                              IIRfilt *filt)
{
    const double wp = angular(pole_f0);
    const double wz = angular(zero_f0);
    const double qp = pole_q;
    const double qz = zero_q;
    const double S = fs;
    const double wp2 = wp * wp;
    const double wz2 = wz * wz;
    const double D = ((S * (wp + wp)) / qp + (4 * S) * S) + wp2;
    const double t0 = (((S * (wz + wz)) / qz + (4 * S) * S) + wz2) / D;
    const double t1 = ((wz2 + wz2) - S * (8 * S)) / D;
    const double t2 = (((4 * S) * S - (S * (wz + wz)) / qz) + wz2) / D;
    const Section s{3,
                    {(t0 * wp2) / wz2, (t1 * wp2) / wz2, (t2 * wp2) / wz2},
                    {1.0, ((wp2 + wp2) - S * (8 * S)) / D, (((4 * S) * S + wp2) - (S * (wp + wp)) / qp) / D}};
    return finish(filt, s, fs, "bcpz%3.2f-%3.2f-%d", static_cast<double>(pole_f0), static_cast<double>(zero_f0),
                  fs);
}

} // extern "C"
