/* Every field of the host's block record, in declaration order. */
#define VEXA_BLOCK_FIELDS(X) \
    X(nevprt) X(funpt) X(type) X(scsptr) X(nz) X(z) X(noz) X(ozsz) X(oztyp) X(ozptr) \
    X(nx) X(x) X(xd) X(res) X(xprop) X(nin) X(insz) X(inptr) X(nout) X(outsz) X(outptr) \
    X(nevout) X(evout) X(nrpar) X(rpar) X(nipar) X(ipar) X(nopar) X(oparsz) X(opartyp) \
    X(oparptr) X(ng) X(g) X(ztyp) X(jroot) X(label) X(work) X(nmode) X(mode) X(uid)

struct vexa_field_layout {
    const char *name;
    unsigned long offset;
    unsigned long size;
};

#define VEXA_FIELD_LAYOUT(f) {#f, offsetof(scicos_block, f), sizeof(((scicos_block *)0)->f)},
