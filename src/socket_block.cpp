#include "socket_block.h"

#include <algorithm>
#include <iterator>
#include <new>

#include "block_check.h"
#include "block_io.h"
#include "console.h"

namespace vexa {

namespace {

struct IntRange {
    int index;
    const char *name;
    int low, high;
};

bool in_ranges(const block_check &check, const IntRange *ranges, std::size_t count)
{
    const int n = check.block->nipar;
    for (std::size_t i = 0; i < count; ++i)
        if (ranges[i].index < n && !check.in_range(ranges[i].name, check.block->ipar[ranges[i].index],
                                                   ranges[i].low, ranges[i].high))
            return false;
    return true;
}

// Reads the optional parameters into `link`; a value out of range gets one line and refuses
// the block.
bool read_options(const block_check &check, peer_link &link, int nsamp, int max_window)
{
    const int n = check.block->nipar;
    const int *ipar = check.block->ipar;
    const IntRange ranges[] = {
        {kPortIpar, "port", 1, kMaxPort},
        {kConnectIpar, "connect time-out (ms)", 1, kMaxConnectMs},
        // 0, the frame, only where a window can be had: a block that cannot pipeline takes 1.
        {kWindowIpar, "window", max_window > 1 ? 0 : 1, max_window},
        {kAnswerIpar, "answer time-out (ms)", 0, kMaxAnswerMs},
    };
    if (!in_ranges(check, ranges, std::size(ranges))) return false;
    if (n > kPortIpar) link.port = ipar[kPortIpar];
    if (n > kConnectIpar) link.connect_ms = ipar[kConnectIpar];
    if (n > kWindowIpar) link.window = ipar[kWindowIpar];
    if (n > kAnswerIpar) link.answer_ms = ipar[kAnswerIpar];
    if (link.window == 0) link.window = std::clamp(nsamp, 1, kMaxWindow);
    if (n <= kHostIpar) return true;
    constexpr ipar_string_layout host{"host", kHostIpar, kMaxHostBytes, kTailIpar, nullptr, true};
    char text[kMaxHostBytes + 1];
    const int len = check.ipar_string(host, text);
    if (len < 0) return false;
    if (len > 0) std::copy(text, text + len + 1, link.host);
    const int tail = kHostIpar + 1 + len;
    const IntRange tails[] = {
        {tail + kReconnectAfterHost, "reconnect every (ms)", 0, kMaxReconnectMs},
        {tail + kSpinAfterHost, "poll before sleeping (us)", 0, kMaxSpinUs},
    };
    if (!in_ranges(check, tails, std::size(tails))) return false;
    if (tail + kReconnectAfterHost < n) link.reconnect_ms = ipar[tail + kReconnectAfterHost];
    if (tail + kSpinAfterHost < n) link.spin_us = ipar[tail + kSpinAfterHost];
    return true;
}

} // namespace

int open_link(scicos_block *block, const char *name, int inputs, int max_window)
{
    const block_check check{block, name, kOutputUntouched};
    if (!check.integer_parameters(1, "(nsamp)") || block->ipar == nullptr) return 1;
    const int nsamp = block->ipar[0];
    // A block of no samples looks at no port.
    const bool ports_fit = nsamp == 0 ||
        (check.in_range("nsamp", nsamp, 0) && check.ports("nsamp", nsamp, inputs, 1) &&
         check.inputs_hold(inputs, nsamp, "nsamp", nsamp) && check.outputs_hold(1, nsamp, "nsamp", nsamp));
    auto *state = new (std::nothrow) socket_state;
    if (state == nullptr) {
        refuse(name, kOutputUntouched, "cannot allocate the block state");
        return 1;
    }
    state->nsamp = nsamp;
    state->ports_fit = ports_fit;
    state->link.who = name;
    // A block saved with nsamp alone predates the messages about its connection.
    state->link.quiet = block->nipar == 1;
    if (!read_options(check, state->link, nsamp, max_window)) {
        delete state;
        return 1;
    }
    *block->work = state;
    return open_peer(state->link);
}

void end_link(scicos_block *block)
{
    free_state<socket_state>(block);
}

socket_state *linked_state(const scicos_block *block)
{
    auto *state = block_state<socket_state>(block);
    if (state == nullptr || !state->ports_fit) return nullptr;
    return link_up(state->link) ? state : nullptr;
}

} // namespace vexa
