/*
 * The block record that the Scicos 6.1 simulator passes to a type-4 computational function
 * (x86-64 layout: 40 fields, 320 bytes), and the flag values it calls with.
 *
 * Our blocks read nevprt, nin/insz/inptr, nout/outsz/outptr, nrpar/rpar, nipar/ipar and work;
 * the other fields are declared only so that the offsets match what the host really passes.
 */
#ifndef VEXA_SCICOS_BLOCK_H
#define VEXA_SCICOS_BLOCK_H

/*
 * The host's own header (scicos_block4.h) declares the same record under the same name, and a C
 * program cannot hold two declarations of it. Where the host's header has been included, or can
 * be found on the include path (as <scicos_block4.h> or <scilab/scicos_block4.h>), the record is
 * the host's and this header declares none: both headers may be included, in either order.
 * Define VEXA_OWN_BLOCK_RECORD to use the declaration below even so; the host's header then
 * must not be included after this one.
 */
#if !defined(__SCICOS_BLOCK4_H__) && !defined(VEXA_OWN_BLOCK_RECORD) && defined(__has_include)
#if __has_include(<scicos_block4.h>)
#include <scicos_block4.h>
#elif __has_include(<scilab/scicos_block4.h>)
#include <scilab/scicos_block4.h>
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

#ifndef __SCICOS_BLOCK4_H__
typedef struct {
    int nevprt;            /* activation bit mask: event input i sets bit i-1; 0 when not event-activated */
    void (*funpt)(void);
    int type;
    void *scsptr;
    int nz;
    double *z;
    int noz;
    int *ozsz;
    int *oztyp;
    void **ozptr;
    int nx;
    double *x;
    double *xd;
    double *res;
    int *xprop;
    int nin;               /* number of regular input ports */
    int *insz;             /* 3*nin ints: rows, then columns, then type code of each port */
    void **inptr;          /* nin pointers to each input port's data */
    int nout;              /* number of regular output ports */
    int *outsz;            /* 3*nout ints, laid out like insz */
    void **outptr;         /* nout pointers to each output port's data */
    int nevout;
    double *evout;
    int nrpar;             /* number of real parameters */
    double *rpar;
    int nipar;             /* number of integer parameters */
    int *ipar;
    int nopar;
    int *oparsz;
    int *opartyp;
    void **oparptr;
    int ng;
    double *g;
    int ztyp;
    int *jroot;
    char *label;
    void **work;           /* one pointer-sized slot, NULL at initialisation, kept between calls */
    int nmode;
    int *mode;
    char *uid;
} scicos_block;
#endif

/* The flag a computational function is called with. Only 4, 1 and 5 do anything in our blocks;
 * the host also sends 6 before the first output update and 2 after every one. */
enum vexa_block_flag {
    VEXA_FLAG_DERIVATIVE = 0,
    VEXA_FLAG_OUTPUT_UPDATE = 1,
    VEXA_FLAG_STATE_UPDATE = 2,
    VEXA_FLAG_EVENT_TIMING = 3,
    VEXA_FLAG_INIT = 4,
    VEXA_FLAG_END = 5,
    VEXA_FLAG_REINIT = 6
};

#ifdef __cplusplus
}
#endif

#endif
