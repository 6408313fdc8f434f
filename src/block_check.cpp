#include "block_check.h"

#include <cinttypes>
#include <cstdio>

#include "console.h"

namespace vexa {

namespace {

bool holds(const block_check &c, bool input, int index, std::int64_t n, const char *param, int value)
{
    const scicos_block *b = c.block;
    const std::int64_t have = input ? port_samples(b->insz, b->nin, index) : port_samples(b->outsz, b->nout, index);
    if (have >= n) return true;
    const char *side = input ? "input" : "output";
    const char *plural = n == 1 ? "" : "s";
    if (param)
        vexa::say("%s: %s = %d needs %s ports of %" PRId64 " sample%s, port %d has %" PRId64 "; %s\n", c.name,
                    param, value, side, n, plural, index + 1, have, c.consequence);
    else
        vexa::say("%s: %s port %d has %" PRId64 " samples, %" PRId64 " needed; %s\n", c.name, side, index + 1,
                    have, n, c.consequence);
    return false;
}

} // namespace

std::int64_t port_samples(const int *sizes, int nports, int index)
{
    if (sizes == nullptr || index < 0 || index >= nports) return 0;
    const int rows = sizes[index];
    const int cols = sizes[nports + index];
    if (rows < 0 || cols < 0) return 0;
    return static_cast<std::int64_t>(rows) * cols;
}

bool block_check::integer_parameters(int n, const char *names) const
{
    if (block->nipar >= n) return true;
    vexa::say("%s: %d integer parameters, %d expected %s; %s\n", name, block->nipar, n, names, consequence);
    return false;
}

bool block_check::real_parameters(std::int64_t n, const char *param, int value) const
{
    if (block->nrpar >= n) return true;
    vexa::say("%s: %s = %d needs %" PRId64 " real parameters, the block has %d; %s\n", name, param, value, n,
                block->nrpar, consequence);
    return false;
}

bool block_check::in_range(const char *param, int value, int lo, int hi) const
{
    if (value >= lo && value <= hi) return true;
    if (hi == INT_MAX)
        vexa::say("%s: %s = %d is out of range (at least %d); %s\n", name, param, value, lo, consequence);
    else
        vexa::say("%s: %s = %d is out of range (%d to %d); %s\n", name, param, value, lo, hi, consequence);
    return false;
}

bool block_check::ports(const char *param, int value, int nin, int nout) const
{
    if (block->nin >= nin && block->nout >= nout) return true;
    vexa::say("%s: %s = %d needs %d input and %d output ports, the block has %d and %d; %s\n", name, param,
                value, nin, nout, block->nin, block->nout, consequence);
    return false;
}

bool block_check::inputs_hold(int count, std::int64_t n, const char *param, int value) const
{
    for (int i = 0; i < count; ++i)
        if (!holds(*this, true, i, n, param, value)) return false;
    return true;
}

bool block_check::outputs_hold(int count, std::int64_t n, const char *param, int value) const
{
    for (int i = 0; i < count; ++i)
        if (!holds(*this, false, i, n, param, value)) return false;
    return true;
}

bool block_check::input_holds(int index, std::int64_t n, const char *param, int value) const
{
    return holds(*this, true, index, n, param, value);
}

bool block_check::output_holds(int index, std::int64_t n, const char *param, int value) const
{
    return holds(*this, false, index, n, param, value);
}

} // namespace vexa
