// Reads design requests from standard input, one per line:
//   rp|rz|cp|cz|cpz f0 q zero_f0 zero_q fs
// and prints for each the section's ntaps, b and a in full precision, for the scipy oracle.
#include <cstdio>
#include <cstring>

#include "vexa/iir_filter.h"

int main()
{
    char kind[8];
    float f0, q, zf0, zq;
    int fs;
    while (std::scanf("%7s %f %f %f %f %d", kind, &f0, &q, &zf0, &zq, &fs) == 6) {
        IIRfilt f{};
        if (!std::strcmp(kind, "rp"))
            bilinear_real_pole(f0, fs, &f);
        else if (!std::strcmp(kind, "rz"))
            bilinear_real_zero(f0, fs, &f);
        else if (!std::strcmp(kind, "cp"))
            bilinear_complex_pole(f0, q, fs, &f);
        else if (!std::strcmp(kind, "cz"))
            bilinear_complex_zero(f0, q, fs, &f);
        else if (!std::strcmp(kind, "cpz"))
            bilinear_complex_polezero(f0, q, zf0, zq, fs, &f);
        else
            return 2;
        std::printf("%d", f.ntaps);
        for (int j = 0; j < f.ntaps; ++j)
            std::printf(" %.17g", f.b[j]);
        for (int j = 0; j < f.ntaps; ++j)
            std::printf(" %.17g", f.a[j]);
        std::printf("\n");
    }
    return 0;
}
