/*
 * Stand-ins for the host's own computational functions, which cannot be linked outside Scilab
 * (their library needs the interpreter). Each does what the host's block does with double ports,
 * in the same order of operations, so that a program gives the simulator's results to the bit.
 */
#include "scicos_block4.h"

#include <string.h>

enum { FLAG_OUTPUT = 1, FLAG_STATE = 2, FLAG_INIT_OUTPUT = 6 };

static int computes_output(int flag)
{
    return flag == FLAG_OUTPUT || flag == FLAG_INIT_OUTPUT;
}

static int port_len(const int *sz, int n, int i)
{
    return sz[i] * sz[n + i];
}

static int all_double(const scicos_block *blk)
{
    for (int i = 0; i < blk->nin; ++i)
        if (blk->insz[2 * blk->nin + i] != SCSREAL_N) return 0;
    for (int i = 0; i < blk->nout; ++i)
        if (blk->outsz[2 * blk->nout + i] != SCSREAL_N) return 0;
    return 1;
}

/* CONST: the parameters are the output. */
void cstblk4(scicos_block *blk, int flag)
{
    (void)flag;
    memcpy(blk->outptr[0], blk->rpar, (size_t)blk->nrpar * sizeof(double));
}

/* CONST_m: the object parameter is the output, of any type. */
void cstblk4_m(scicos_block *blk, int flag)
{
    (void)flag;
    size_t elem;
    switch (blk->opartyp[0]) {
    case SCSREAL_N: elem = sizeof(double); break;
    case SCSCOMPLEX_N: elem = 2 * sizeof(double); break;
    case SCSINT8_N: case SCSUINT8_N: elem = 1; break;
    case SCSINT16_N: case SCSUINT16_N: elem = 2; break;
    case SCSINT32_N: case SCSUINT32_N: elem = 4; break;
    default: set_block_error(-3); return;
    }
    memcpy(blk->outptr[0], blk->oparptr[0], (size_t)blk->oparsz[0] * (size_t)blk->oparsz[blk->nopar] * elem);
}

/* GAINBLK: y = G*u, with G a scalar or a matrix of (output rows) x (input rows). */
void gainblk(scicos_block *blk, int flag)
{
    if (!computes_output(flag)) return;
    if (!all_double(blk)) {
        set_block_error(-3);
        return;
    }
    const double *u = blk->inptr[0], *g = blk->rpar;
    double *y = blk->outptr[0];
    const int mu = blk->insz[0], nu = blk->insz[1], my = blk->outsz[0];
    if (blk->nrpar == 1) {
        for (int i = 0; i < mu * nu; ++i) y[i] = g[0] * u[i];
        return;
    }
    for (int j = 0; j < nu; ++j)
        for (int i = 0; i < my; ++i) {
            double s = 0.0;
            for (int l = 0; l < mu; ++l) s = s + g[i + l * my] * u[l + j * mu];
            y[i + j * my] = s;
        }
}

/* SUMMATION: one input: the sum of its elements; several: the sum of the inputs, element by
 * element, each added or subtracted as its sign in ipar says. */
void summation(scicos_block *blk, int flag)
{
    if (!computes_output(flag)) return;
    if (!all_double(blk)) {
        set_block_error(-3);
        return;
    }
    double *y = blk->outptr[0];
    const int n = port_len(blk->insz, blk->nin, 0);
    if (blk->nin == 1) {
        const double *u = blk->inptr[0];
        y[0] = 0.0;
        for (int k = 0; k < n; ++k) y[0] = y[0] + u[k];
        return;
    }
    for (int j = 0; j < n; ++j) {
        y[j] = 0.0;
        for (int k = 0; k < blk->nin; ++k) {
            const double *u = blk->inptr[k];
            if (blk->ipar[k] > 0)
                y[j] = y[j] + u[j];
            else
                y[j] = y[j] - u[j];
        }
    }
}

/* MUX and DEMUX: the inputs laid end to end, cut into the outputs. */
void multiplex(scicos_block *blk, int flag)
{
    if (!computes_output(flag)) return;
    if (blk->nin == 1) {
        const double *u = blk->inptr[0];
        for (int i = 0, at = 0; i < blk->nout; ++i) {
            const int n = port_len(blk->outsz, blk->nout, i);
            memcpy(blk->outptr[i], u + at, (size_t)n * sizeof(double));
            at += n;
        }
    } else {
        double *y = blk->outptr[0];
        for (int i = 0, at = 0; i < blk->nin; ++i) {
            const int n = port_len(blk->insz, blk->nin, i);
            memcpy(y + at, blk->inptr[i], (size_t)n * sizeof(double));
            at += n;
        }
    }
}

/* Modulo_Count (and the frequency divider built on it): outputs its state, then counts it up
 * modulo the base. */
void modulo_count(scicos_block *blk, int flag)
{
    double *y = blk->outptr[0];
    if (flag == FLAG_OUTPUT) {
        y[0] = blk->z[0];
    } else if (flag == FLAG_STATE) {
        blk->z[0] = (double)((1 + (int)blk->z[0]) % blk->ipar[0]);
    }
}
