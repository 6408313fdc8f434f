/*
 * The run-time of a program generated from a superblock: what the generated code and its glue
 * call, and the superblock's interface the glue describes.
 */
#ifndef VEXA_STANDALONE_H
#define VEXA_STANDALONE_H

/* The superblock: its name, the period of its clock (s), its input and output ports (doubles). */
struct vexa_sa_model {
    const char *name;
    double period;
    int nin;
    const int *in_rows, *in_cols;
    int nout;
    const int *out_rows, *out_cols;
};
extern const struct vexa_sa_model vexa_sa_model;

/* glue: runs the generated simulation with the given period; 0 unless memory ran out */
int vexa_sa_model_run(double period);

/* Main loop condition, called before every step at time t: reads the step's inputs, writes the
 * previous step's outputs; 0 at the end (time or steps done, a signal, end of input, an error). */
int vexa_sa_running(double t);
/* Non-zero once a block or the I/O has failed. */
int vexa_sa_failed(void);
/* Records that the generated code could not allocate its block records; returns non-zero. */
int vexa_sa_out_of_memory(void);

/* The superblock's input port `port` (1-based) at flag `flag`: y receives rows*cols values. */
void vexa_sa_sensor(int flag, int port, void *y, int rows, int cols, int type);
/* Its output port `port`: u holds rows*cols values. */
void vexa_sa_actuator(int flag, int port, const void *u, int rows, int cols, int type);

#endif
