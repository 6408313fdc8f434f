// Plain reference loops for the filter library, written exactly in the documented order of
// operations (accumulating in the output slot), and helpers shared by the filter tests.
#pragma once

#include <cstring>
#include <random>
#include <vector>

#include "vexa/iir_filter.h"

namespace vexa::test {

inline bool same_bits_d(double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; }

// History sample k < 0 of the block: x[k] = hist[m + k].
inline double at(const double *block, const double *hist, int m, int k)
{
    return k < 0 ? hist[m + k] : block[k];
}

inline void reference_history(double *hist, const double *block, int m, int n)
{
    std::vector<double> all(hist, hist + m);
    all.insert(all.end(), block, block + n);
    for (int k = 0; k < m; ++k)
        hist[k] = all[all.size() - static_cast<size_t>(m) + static_cast<size_t>(k)];
}

inline void reference_filter(IIRfilt *f, const double *x, double *y, int n)
{
    const int m = f->ntaps - 1;
    f->a[0] = 0.0;
    for (int i = 0; i < n; ++i) {
        y[i] = 0.0;
        for (int j = 0; j <= m; ++j) {
            y[i] = y[i] + (f->b[j] * f->gain) * at(x, f->xhist, m, i - j);
            y[i] = y[i] - f->a[j] * at(y, f->yhist, m, i - j);
        }
    }
    reference_history(f->xhist, x, m, n);
    reference_history(f->yhist, y, m, n);
    f->a[0] = 1.0;
}

inline void reference_filtfilt(IIRfilt *f, const double *x, double *y, int n)
{
    std::vector<double> t1(static_cast<size_t>(n)), t2(static_cast<size_t>(n));
    reference_filter(f, x, t1.data(), n);
    for (int i = 0; i < n; ++i)
        t2[i] = t1[n - 1 - i];
    reference_filter(f, t2.data(), t1.data(), n);
    for (int i = 0; i < n; ++i)
        y[i] = t1[n - 1 - i];
}

inline void reference_adapt(IIRfiltAdapt *f, const double *x, double *y, int n)
{
    const int m = f->ntaps - 1;
    for (int i = 0; i < n; ++i) {
        y[i] = 0.0;
        double F = 0.0, G = 0.0;
        for (int j = 0; j <= m; ++j) {
            F = (f->b[j][i] * f->gain) * at(x, f->xhist, m, i - j) + F;
            if (j >= 1)
                G = f->a[j][i] * at(y, f->yhist, m, i - j) + G;
        }
        y[i] = F - G;
    }
    reference_history(f->xhist, x, m, n);
    reference_history(f->yhist, y, m, n);
    for (double &v : f->a[0])
        v = 1.0;
}

// A record with random coefficients from a fixed seed: feedback kept small enough that the
// filter stays bounded over a few thousand samples, histories random (a signal already running).
inline IIRfilt random_filter(std::mt19937_64 &rng, int ntaps, double gain)
{
    std::uniform_real_distribution<double> coef(-1.0, 1.0);
    IIRfilt f;
    std::memset(&f, 0, sizeof f);
    f.ntaps = ntaps;
    f.gain = gain;
    for (int j = 0; j < ntaps; ++j) {
        f.b[j] = coef(rng);
        f.a[j] = coef(rng) / ntaps;
        f.xhist[j] = coef(rng);
        f.yhist[j] = coef(rng);
    }
    f.a[0] = 1.0;
    return f;
}

inline std::vector<double> random_signal(std::mt19937_64 &rng, int n)
{
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    std::vector<double> v(static_cast<size_t>(n));
    for (double &s : v)
        s = d(rng);
    return v;
}

inline bool same_record(const IIRfilt &x, const IIRfilt &y) { return std::memcmp(&x, &y, sizeof x) == 0; }

// Index of the first sample whose bits differ, or -1.
inline long first_difference(const double *x, const double *y, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (!same_bits_d(x[i], y[i]))
            return static_cast<long>(i);
    return -1;
}

} // namespace vexa::test
