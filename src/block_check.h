// Initialisation-time checks of a block's record against what its updates will read and write.
//
// The host's record says how many integer and real parameters a block has (nipar, nrpar) and how
// large each port is (insz / outsz: rows, then columns, then type codes; a port holds rows x
// columns samples). A model built by script or edited by hand can disagree with the block's own
// parameters; an update that trusted the parameters would then leave a buffer or read another
// block's parameters out of the host's shared arrays.
//
// Each check returns true when the record serves it. Otherwise it prints one line on standard
// output, "<block>: <what is wrong>; <consequence>" (vexa::refuse), and returns false. A block runs its checks in
// order and gives up at the first false: one line per faulty model, and no state, so that no
// update touches an output.
//
//   const vexa::block_check check{block, "filtfilt", vexa::kOutputUntouched};
//   if (!check.integer_parameters(4, "(nchan, nsamp, order, zerophase)")) return 0;
//   if (!check.in_range("nsamp", nsamp, 0)) return 0;
//   if (!check.inputs_hold(1, nsamp, "nsamp", nsamp)) return 0;
#pragma once

#include <climits>
#include <cstdint>

#include "console.h"
#include "vexa/scicos_block.h"

namespace vexa {

// Samples of port `index` in a host size table of `nports` ports: rows x columns in 64 bits, 0 for
// a port that does not exist or has a negative dimension.
std::int64_t port_samples(const int *sizes, int nports, int index);

// A string stored in the integer parameters: its length L at ipar[at], then its L bytes, one per
// integer (1 to 255), at ipar[at + 1 .. at + L].
struct ipar_string_layout {
    const char *name; // lines speak of "<name> length" and "<name> byte"
    int at;
    int max_bytes;
    int max_after = INT_MAX; // integers the block may have after the bytes
    // A block without room for the bytes: with names, the integer_parameters line listing them;
    // without, "<name> length = L needs <n> integer parameters, the block has <nipar>".
    const char *names = nullptr;
    bool numbered = false; // a byte's line gives its position: "<name> byte 3 = 0"
};

struct block_check {
    const scicos_block *block;
    const char *name;        // the block as messages name it: "filtfilt"
    const char *consequence; // what the block does instead: kOutputUntouched

    // At least n integer parameters. "<name>: <nipar> integer parameters, <n> expected <names>"
    bool integer_parameters(int n, const char *names) const;

    // At least n real parameters, n following from `param`.
    // "<name>: <param> = <value> needs <n> real parameters, the block has <nrpar>"
    bool real_parameters(std::int64_t n, const char *param, int value) const;

    // lo <= value <= hi. "<name>: <param> = <value> is out of range (at least <lo>)", or
    // "(<lo> to <hi>)" when hi is given.
    bool in_range(const char *param, int value, int lo, int hi = INT_MAX) const;

    // At least nin input and nout output ports, their number following from `param`.
    // "<name>: <param> = <value> needs <nin> input and <nout> output ports, the block has <a> and <b>"
    bool ports(const char *param, int value, int nin, int nout) const;

    // Input (output) ports 1 .. count each hold at least n samples, n following from `param`.
    // "<name>: <param> = <value> needs input ports of <n> samples, port <i> has <m>"
    // With param null (a fixed need): "<name>: input port <i> has <m> samples, <n> needed"
    // The ports must exist (see ports()); a missing one counts as holding 0 samples.
    bool inputs_hold(int count, std::int64_t n, const char *param = nullptr, int value = 0) const;
    bool outputs_hold(int count, std::int64_t n, const char *param = nullptr, int value = 0) const;

    // The same for the single port `index` (from 0), e.g. an optional port a block writes only
    // when the host gave it.
    bool input_holds(int index, std::int64_t n, const char *param = nullptr, int value = 0) const;
    bool output_holds(int index, std::int64_t n, const char *param = nullptr, int value = 0) const;

    // The string `s` describes (the block has more than s.at integer parameters): its length
    // within 0 .. s.max_bytes, the integers it needs and at most s.max_after after them, then its
    // bytes, written with a closing NUL into `text` (s.max_bytes + 1 chars) when not null.
    // Returns the length, or -1 after the line of the first check that failed:
    // "<name>: <s.name> length = <L> is out of range (0 to <max>)", the need as above,
    // "<name>: <s.name> length = <L> leaves room for at most <n> integer parameters, the block has <nipar>",
    // "<name>: <s.name> byte[ <k>] = <c> is out of range (1 to 255)".
    int ipar_string(const ipar_string_layout &s, char *text) const;
};

} // namespace vexa
