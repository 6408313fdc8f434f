/* Designs a second-order low-pass section and runs a unit step through it, in blocks, the way an
 * outside program uses the filter library. Prints the section and the step response's settling. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <vexa/vexa.h>

int main(void)
{
    IIRfilt lowpass;
    memset(&lowpass, 0, sizeof lowpass); /* histories at rest */
    bilinear_complex_pole(100.0f, 0.7071f, 8000, &lowpass);
    printf("%s: ntaps %d, DC gain %.15f\n", lowpass.name, lowpass.ntaps, lowpass.dcgain);

    enum { block = 64, blocks = 40 };
    double step[block], response[block];
    for (int i = 0; i < block; ++i) step[i] = 1.0;
    double last = 0.0;
    for (int k = 0; k < blocks; ++k) {
        if (mIIRfilter(&lowpass, step, response, block) != 0) return 1;
        last = response[block - 1];
    }
    printf("step response after %d samples: %.12f\n", block * blocks, last);
    return fabs(last - 1.0) < 1e-6 ? 0 : 1;
}
