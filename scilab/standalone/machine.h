/* The host's Fortran name decoration, which the generated code uses for some helpers. */
#ifndef VEXA_STANDALONE_MACHINE_H
#define VEXA_STANDALONE_MACHINE_H
#define C2F(name) name##_
#define F2C(name) name##_
#endif
