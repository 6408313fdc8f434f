/*
 * Run-time of a program generated from a superblock: options, the main loop's end (a time, a
 * number of steps, the end of the input, SIGINT or SIGTERM), the I/O template of the superblock's
 * ports, and the host functions a block may call.
 *
 * I/O template: each step reads one record holding every input port's values (ports in order,
 * each port column by column) and writes one record of every output port's values. Records are
 * raw little-endian doubles (files, or standard input/output with "-"), or with --text one line
 * of values printed with 17 significant digits, separated by spaces. The socket link of the
 * socket blocks needs no port: such blocks inside the superblock talk to their peer themselves.
 */
#include "scicos_block4.h"
#include "vexa_standalone.h"

#include <errno.h>
#include <getopt.h>
#include <math.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

enum { EXIT_USAGE = 2 };

static volatile sig_atomic_t stop_signal;

static struct {
    long long max_steps; /* < 0: no limit */
    double max_time;     /* steps run while t < max_time */
    FILE *in, *out;
    int text;
    int out_flush; /* output read as it comes (pipe, terminal, socket): flush every record */
    double *in_rec, *out_rec;
    size_t in_len, out_len; /* values per record */
    size_t *in_at, *out_at; /* where each port starts in its record */
    long long step;
    int out_pending;
    int failed;
    char why[512];
} rt = { -1, INFINITY, NULL, NULL, 0, 0, NULL, NULL, 0, 0, NULL, NULL, 0, 0, 0, "" };

static void fail(const char *fmt, ...)
{
    if (rt.failed) return; /* the first failure is the one that matters */
    rt.failed = 1;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(rt.why, sizeof rt.why, fmt, ap);
    va_end(ap);
}

/* First signal: stop after the current step, so that every block gets its end call. A second
 * one acts at once, for a block stuck in a wait that has no bound. */
static void on_signal(int sig)
{
    if (stop_signal) {
        signal(sig, SIG_DFL);
        raise(sig);
        return;
    }
    stop_signal = sig;
}

static int little_endian(void)
{
    const uint16_t one = 1;
    return *(const unsigned char *)&one == 1;
}

static void swap_doubles(double *v, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        unsigned char *b = (unsigned char *)&v[i];
        for (int k = 0; k < 4; ++k) {
            const unsigned char c = b[k];
            b[k] = b[7 - k];
            b[7 - k] = c;
        }
    }
}

/* 1: a record read; 0: the input ended before it; -1: failure or signal (recorded). */
static int read_record(void)
{
    size_t got = 0;
    if (rt.text) {
        for (; got < rt.in_len; ++got) {
            const int r = fscanf(rt.in, "%lf", &rt.in_rec[got]);
            if (r == 1) continue;
            if (stop_signal) return -1;
            if (r == EOF && got == 0 && !ferror(rt.in)) return 0;
            fail(r == EOF ? "input ended inside step %lld's record" : "input of step %lld is not a number",
                 rt.step + 1);
            return -1;
        }
        return 1;
    }
    /* bytes, not doubles: a record cut inside a value is an error, not the end */
    const size_t want = rt.in_len * sizeof(double);
    unsigned char *buf = (unsigned char *)rt.in_rec;
    while (got < want) {
        got += fread(buf + got, 1, want - got, rt.in);
        if (got == want) break;
        if (ferror(rt.in) && errno == EINTR && !stop_signal) {
            clearerr(rt.in);
            continue;
        }
        if (stop_signal) return -1;
        if (got == 0 && feof(rt.in)) return 0;
        if (ferror(rt.in))
            fail("reading the inputs: %s", strerror(errno));
        else
            fail("input ended inside step %lld's record", rt.step + 1);
        return -1;
    }
    if (!little_endian()) swap_doubles(rt.in_rec, rt.in_len);
    return 1;
}

static void write_record(void)
{
    const int pending = rt.out_pending;
    rt.out_pending = 0;
    if (!pending || rt.failed || rt.out == NULL) return;
    int ok = 1;
    if (rt.text) {
        for (size_t i = 0; i < rt.out_len && ok; ++i)
            ok = fprintf(rt.out, i ? " %.17g" : "%.17g", rt.out_rec[i]) > 0;
        ok = ok && fputc('\n', rt.out) != EOF;
    } else {
        if (!little_endian()) swap_doubles(rt.out_rec, rt.out_len);
        ok = fwrite(rt.out_rec, sizeof(double), rt.out_len, rt.out) == rt.out_len;
        if (!little_endian()) swap_doubles(rt.out_rec, rt.out_len);
    }
    if (ok && rt.out_flush) ok = fflush(rt.out) == 0;
    if (!ok) fail("writing the outputs: %s", strerror(errno));
}

int vexa_sa_running(double t)
{
    write_record();
    if (rt.failed || stop_signal) return 0;
    if (rt.max_steps >= 0 && rt.step >= rt.max_steps) return 0;
    if (!(t < rt.max_time)) return 0;
    if (rt.in_len > 0 && read_record() <= 0) return 0;
    ++rt.step;
    return 1;
}

int vexa_sa_failed(void)
{
    return rt.failed;
}

int vexa_sa_out_of_memory(void)
{
    fail("out of memory while setting up the blocks");
    return 1;
}

static int port_fits(const char *what, int port, int nports, const int *rows, const int *cols,
                     int r, int c, int type)
{
    if (port < 1 || port > nports || rows[port - 1] != r || cols[port - 1] != c || type != SCSREAL_N) {
        fail("%s port %d called with %dx%d values of type %d, not as generated", what, port, r, c, type);
        return 0;
    }
    return 1;
}

void vexa_sa_sensor(int flag, int port, void *y, int rows, int cols, int type)
{
    const struct vexa_sa_model *m = &vexa_sa_model;
    if (flag != 1 || rt.failed || rt.step == 0) return; /* step 0: the constants' initial pass */
    if (!port_fits("input", port, m->nin, m->in_rows, m->in_cols, rows, cols, type)) return;
    memcpy(y, rt.in_rec + rt.in_at[port - 1], (size_t)rows * (size_t)cols * sizeof(double));
}

void vexa_sa_actuator(int flag, int port, const void *u, int rows, int cols, int type)
{
    const struct vexa_sa_model *m = &vexa_sa_model;
    if (flag != 1 || rt.failed || rt.step == 0) return;
    if (!port_fits("output", port, m->nout, m->out_rows, m->out_cols, rows, cols, type)) return;
    memcpy(rt.out_rec + rt.out_at[port - 1], u, (size_t)rows * (size_t)cols * sizeof(double));
    rt.out_pending = 1;
}

/* ---- host functions ---- */

void set_block_error(int err)
{
    switch (err) {
    case -1: fail("a block was called with input out of its domain"); break;
    case -2: fail("singularity in a block"); break;
    case -3: fail("a block produced an internal error"); break;
    case -16: fail("a block could not allocate memory"); break;
    default: fail("a block reported error %d", err); break;
    }
}

void Coserror(const char *fmt, ...)
{
    char text[sizeof rt.why];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    fail("%s", text);
}

int get_phase_simulation(void)
{
    return 1;
}

void *scicos_malloc(size_t size)
{
    return malloc(size);
}

void scicos_free(void *p)
{
    free(p);
}

void do_cold_restart(void)
{
}

/* ---- options ---- */

static void usage(FILE *f, const char *prog)
{
    const struct vexa_sa_model *m = &vexa_sa_model;
    fprintf(f,
            "Usage: %s [options]\n"
            "Runs superblock %s (%d input and %d output ports) every %.17g s until a limit below,\n"
            "the end of the input, or SIGINT/SIGTERM (a second one ends it at once).\n"
            "  -t, --time S     stop at time S: steps run while t < S\n"
            "  -n, --steps N    stop after N steps\n"
            "  -d, --period S   clock period in seconds instead of the diagram's\n"
            "  -i, --input F    read each step's inputs from file F (- for standard input)\n"
            "  -o, --output F   write each step's outputs to file F (- for standard output)\n"
            "      --text       records as text lines (17 significant digits) instead of\n"
            "                   raw little-endian doubles\n"
            "  -h, --help       this text\n",
            prog, m->name, m->nin, m->nout, m->period);
}

static int number(const char *s, double *v)
{
    char *end;
    errno = 0;
    *v = strtod(s, &end);
    return end != s && *end == '\0' && errno == 0;
}

static FILE *open_stream(const char *path, int for_output)
{
    if (strcmp(path, "-") == 0) return for_output ? stdout : stdin;
    return fopen(path, for_output ? "wb" : "rb");
}

static size_t *port_offsets(int n, const int *rows, const int *cols, size_t *total)
{
    size_t *at = calloc((size_t)n + 1, sizeof *at);
    if (at == NULL) return NULL;
    for (int i = 0; i < n; ++i) at[i + 1] = at[i] + (size_t)rows[i] * (size_t)cols[i];
    *total = at[n];
    return at;
}

int main(int argc, char *argv[])
{
    const struct vexa_sa_model *m = &vexa_sa_model;
    const char *prog = argv[0], *in_path = NULL, *out_path = NULL;
    double period = m->period;
    static const struct option opts[] = {
        { "time", required_argument, NULL, 't' },   { "steps", required_argument, NULL, 'n' },
        { "period", required_argument, NULL, 'd' }, { "input", required_argument, NULL, 'i' },
        { "output", required_argument, NULL, 'o' }, { "text", no_argument, NULL, 'x' },
        { "help", no_argument, NULL, 'h' },         { NULL, 0, NULL, 0 }
    };
    int c;
    double v;
    while ((c = getopt_long(argc, argv, "t:n:d:i:o:h", opts, NULL)) != -1) {
        switch (c) {
        case 't':
            if (!number(optarg, &v) || !(v >= 0)) goto bad_value;
            rt.max_time = v;
            break;
        case 'n':
            if (!number(optarg, &v) || !(v >= 0) || v != floor(v) || v > 9e18) goto bad_value;
            rt.max_steps = (long long)v;
            break;
        case 'd':
            if (!number(optarg, &v) || !(v > 0) || !isfinite(v)) goto bad_value;
            period = v;
            break;
        case 'i': in_path = optarg; break;
        case 'o': out_path = optarg; break;
        case 'x': rt.text = 1; break;
        case 'h': usage(stdout, prog); return 0;
        default: usage(stderr, prog); return EXIT_USAGE;
        }
    }
    if (optind < argc) {
        fprintf(stderr, "%s: unexpected argument \"%s\"\n", prog, argv[optind]);
        return EXIT_USAGE;
    }
    if (m->nin > 0 && in_path == NULL) {
        fprintf(stderr, "%s: the superblock has %d input port(s): give --input FILE (or - for standard input)\n",
                prog, m->nin);
        return EXIT_USAGE;
    }
    rt.in_at = port_offsets(m->nin, m->in_rows, m->in_cols, &rt.in_len);
    rt.out_at = port_offsets(m->nout, m->out_rows, m->out_cols, &rt.out_len);
    rt.in_rec = calloc(rt.in_len + 1, sizeof(double));
    rt.out_rec = calloc(rt.out_len + 1, sizeof(double));
    if (!rt.in_at || !rt.out_at || !rt.in_rec || !rt.out_rec) {
        fprintf(stderr, "%s: out of memory\n", prog);
        return 1;
    }
    if (in_path && m->nin > 0 && (rt.in = open_stream(in_path, 0)) == NULL) {
        fprintf(stderr, "%s: cannot open %s: %s\n", prog, in_path, strerror(errno));
        return 1;
    }
    if (out_path && (rt.out = open_stream(out_path, 1)) == NULL) {
        fprintf(stderr, "%s: cannot open %s: %s\n", prog, out_path, strerror(errno));
        return 1;
    }
    struct stat st;
    rt.out_flush = rt.out && (fstat(fileno(rt.out), &st) != 0 || !S_ISREG(st.st_mode));

    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal; /* no SA_RESTART: a blocked read returns so the loop can end */
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, NULL);
    sigaction(SIGTERM, &sa, NULL);
    signal(SIGPIPE, SIG_IGN); /* a closed output pipe is reported as a write error */

    if (vexa_sa_model_run(period) != 0) vexa_sa_out_of_memory();
    write_record();
    if (rt.out && fflush(rt.out) != 0) fail("writing the outputs: %s", strerror(errno));
    if (rt.failed) {
        fprintf(stderr, "%s: stopped at step %lld (t = %.17g): %s\n", prog, rt.step, get_scicos_time(), rt.why);
        return 1;
    }
    if (stop_signal)
        fprintf(stderr, "%s: stopped by signal %d after %lld steps\n", prog, (int)stop_signal, rt.step);
    return 0;

bad_value:
    fprintf(stderr, "%s: bad value \"%s\" for -%c\n", prog, optarg, c);
    return EXIT_USAGE;
}
