/*
 * The host header the superblock code generator includes, made from libvexa's own block record
 * (vexa/scicos_block.h, which has the host's layout), so that a generated program builds with the
 * installed library and its headers only. Include it before any vexa header.
 */
#ifndef __SCICOS_BLOCK4_H__
#ifdef VEXA_SCICOS_BLOCK_H
#error "include scicos_block4.h before the vexa headers"
#endif
#define VEXA_OWN_BLOCK_RECORD
#include <vexa/scicos_block.h>
#define __SCICOS_BLOCK4_H__

#include <stddef.h>

/* port data type codes (insz/outsz third row) and the C types behind them */
#define SCSREAL_N 10
#define SCSCOMPLEX_N 11
#define SCSINT_N 80
#define SCSINT8_N 81
#define SCSINT16_N 82
#define SCSINT32_N 84
#define SCSUINT_N 800
#define SCSUINT8_N 811
#define SCSUINT16_N 812
#define SCSUINT32_N 814
#define SCSUNKNOW_N -1
typedef double SCSREAL_COP;
typedef double SCSCOMPLEX_COP;
typedef int SCSINT_COP;
typedef char SCSINT8_COP;
typedef short SCSINT16_COP;
typedef int SCSINT32_COP;
typedef unsigned int SCSUINT_COP;
typedef unsigned char SCSUINT8_COP;
typedef unsigned short SCSUINT16_COP;
typedef unsigned int SCSUINT32_COP;
typedef void SCSUNKNOW_COP;

/* host functions a block may call; the program's run-time defines them */
double get_scicos_time(void);
void set_block_error(int err);
int get_phase_simulation(void);
void *scicos_malloc(size_t size);
void scicos_free(void *p);
void do_cold_restart(void);
void Coserror(const char *fmt, ...);
#endif
