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
        vexa::refuse(c.name, c.consequence, "%s = %d needs %s ports of %" PRId64 " sample%s, port %d has %" PRId64,
                     param, value, side, n, plural, index + 1, have);
    else
        vexa::refuse(c.name, c.consequence, "%s port %d has %" PRId64 " samples, %" PRId64 " needed", side,
                     index + 1, have, n);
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
    vexa::refuse(name, consequence, "%d integer parameters, %d expected %s", block->nipar, n, names);
    return false;
}

bool block_check::real_parameters(std::int64_t n, const char *param, int value) const
{
    if (block->nrpar >= n) return true;
    vexa::refuse(name, consequence, "%s = %d needs %" PRId64 " real parameters, the block has %d", param, value, n,
                 block->nrpar);
    return false;
}

bool block_check::in_range(const char *param, int value, int lo, int hi) const
{
    if (value >= lo && value <= hi) return true;
    if (hi == INT_MAX)
        vexa::refuse(name, consequence, "%s = %d is out of range (at least %d)", param, value, lo);
    else
        vexa::refuse(name, consequence, "%s = %d is out of range (%d to %d)", param, value, lo, hi);
    return false;
}

bool block_check::ports(const char *param, int value, int nin, int nout) const
{
    if (block->nin >= nin && block->nout >= nout) return true;
    vexa::refuse(name, consequence, "%s = %d needs %d input and %d output ports, the block has %d and %d", param,
                 value, nin, nout, block->nin, block->nout);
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

int block_check::ipar_string(const ipar_string_layout &s, char *text) const
{
    char param[48];
    std::snprintf(param, sizeof param, "%s length", s.name);
    const int length = block->ipar[s.at];
    if (!in_range(param, length, 0, s.max_bytes)) return -1;
    const int first = s.at + 1;
    const int need = first + length;
    if (s.names != nullptr) {
        if (!integer_parameters(need, s.names)) return -1;
    } else if (block->nipar < need) {
        vexa::refuse(name, consequence, "%s = %d needs %d integer parameters, the block has %d", param, length, need,
                     block->nipar);
        return -1;
    }
    if (block->nipar - need > s.max_after) {
        vexa::refuse(name, consequence, "%s = %d leaves room for at most %d integer parameters, the block has %d",
                     param, length, need + s.max_after, block->nipar);
        return -1;
    }
    for (int k = 0; k < length; ++k) {
        const int c = block->ipar[first + k];
        if (s.numbered)
            std::snprintf(param, sizeof param, "%s byte %d", s.name, k + 1);
        else
            std::snprintf(param, sizeof param, "%s byte", s.name);
        if (!in_range(param, c, 1, 255)) return -1;
        if (text) text[k] = static_cast<char>(static_cast<unsigned char>(c));
    }
    if (text) text[length] = '\0';
    return length;
}

} // namespace vexa
