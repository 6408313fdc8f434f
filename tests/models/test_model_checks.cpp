// Models whose parameters disagree with the ports and parameter counts the host really gives,
// as a diagram built by script or edited by hand can have them. Every port is allocated at
// exactly its declared size, so the sanitizer build reports any access beyond it. Each faulty
// model must give exactly its one line, leave every output as it was through a whole run, and
// end cleanly.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <cstdint>
#include <string>
#include <vector>

#include "block_check.h"
#include "capture.h"
#include "loopback_peer.h"
#include "test_host.h"
#include "vexa/blocks.h"

namespace vexa::test {
namespace {

struct Dims {
    int rows, cols;
};

struct Model {
    const char *name;
    BlockFunction fn;
    std::vector<Dims> in, out;
    std::vector<int> ipar;
    int nrpar;
    bool shared_ipar;     // no own integer parameters; ipar points at the next block's in the host's array
    int updates;
    const char *expected; // the whole console output of the run; "" for a model that runs
};

// What the host's shared parameter array holds after the block's (empty) share of it.
int g_next_block_ipar[] = {1, 1, 0, 50};

const Model kModels[] = {
    // PAR2SER: frames come in on the inputs.
    {"par2ser_frame_beyond_input", rt_par2ser, {{50, 1}}, {{1, 1}}, {1, 1000}, 0, false, 1200,
     "par2ser: framelen = 1000 needs input ports of 1000 samples, port 1 has 50; outputs left untouched\n"},
    {"par2ser_default_frame_beyond_input", rt_par2ser, {{10, 1}}, {{1, 1}}, {7}, 0, false, 120,
     "par2ser: ipar error\n"
     "par2ser: framelen = 50 needs input ports of 50 samples, port 1 has 10; outputs left untouched\n"},
    {"par2ser_second_input_short", rt_par2ser, {{8, 1}, {2, 2}}, {{1, 1}, {1, 1}}, {2, 8}, 0, false, 20,
     "par2ser: framelen = 8 needs input ports of 8 samples, port 2 has 4; outputs left untouched\n"},
    {"par2ser_empty_output", rt_par2ser, {{8, 1}, {8, 1}}, {{1, 1}, {0, 1}}, {2, 8}, 0, false, 20,
     "par2ser: output port 2 has 0 samples, 1 needed; outputs left untouched\n"},
    {"par2ser_negative_dimensions", rt_par2ser, {{-1, -50}}, {{1, 1}}, {1, 50}, 0, false, 60,
     "par2ser: framelen = 50 needs input ports of 50 samples, port 1 has 0; outputs left untouched\n"},
    {"par2ser_huge_frame", rt_par2ser, {{50, 1}}, {{1, 1}}, {1, INT_MAX}, 0, false, 60,
     "par2ser: framelen = 2147483647 needs input ports of 2147483647 samples, port 1 has 50; "
     "outputs left untouched\n"},
    {"par2ser_huge_channel_count", rt_par2ser, {{4, 1}}, {{1, 1}}, {INT_MAX, 4}, 0, false, 8,
     "par2ser: nchan = 2147483647 needs 2147483647 input and 2147483647 output ports, the block has 1 "
     "and 1; outputs left untouched\n"},
    {"par2ser_matrix_input", rt_par2ser, {{5, 10}}, {{1, 1}}, {1, 50}, 0, false, 60, ""},

    // SER2PAR: frames go out on the outputs.
    {"ser2par_frame_beyond_output", rt_ser2par, {{1, 1}}, {{50, 1}}, {1, 1000}, 0, false, 1200,
     "ser2par: framelen = 1000 needs output ports of 1000 samples, port 1 has 50; outputs left untouched\n"},
    {"ser2par_default_frame_beyond_output", rt_ser2par, {{10, 1}}, {{10, 1}}, {3}, 0, false, 120,
     "ser2par: ipar error\n"
     "ser2par: framelen = 50 needs output ports of 50 samples, port 1 has 10; outputs left untouched\n"},
    {"ser2par_empty_input", rt_ser2par, {{1, 1}, {1, 0}}, {{4, 1}, {4, 1}}, {2, 4}, 0, false, 12,
     "ser2par: input port 2 has 0 samples, 1 needed; outputs left untouched\n"},
    {"ser2par_second_output_short", rt_ser2par, {{1, 1}, {1, 1}}, {{4, 1}, {1, 3}}, {2, 4}, 0, false, 12,
     "ser2par: framelen = 4 needs output ports of 4 samples, port 2 has 3; outputs left untouched\n"},
    {"ser2par_matrix_output", rt_ser2par, {{1, 1}}, {{2, 3}}, {1, 6}, 0, false, 12, ""},

    // IIR_FILTER: nsamp samples in and out on port 1.
    {"filtfilt_nsamp_beyond_ports", rt_filtfilt, {{64, 1}}, {{64, 1}}, {1, 1000, 2, 0}, 6, false, 20,
     "filtfilt: nsamp = 1000 needs input ports of 1000 samples, port 1 has 64; output left untouched\n"},
    {"filtfilt_zero_phase_beyond_ports", rt_filtfilt, {{64, 1}}, {{64, 1}}, {1, 1000, 2, 1}, 6, false, 20,
     "filtfilt: nsamp = 1000 needs input ports of 1000 samples, port 1 has 64; output left untouched\n"},
    {"filtfilt_huge_nsamp", rt_filtfilt, {{64, 1}}, {{64, 1}}, {1, INT_MAX, 2, 1}, 6, false, 20,
     "filtfilt: nsamp = 2147483647 needs input ports of 2147483647 samples, port 1 has 64; "
     "output left untouched\n"},
    {"filtfilt_output_short", rt_filtfilt, {{64, 1}}, {{32, 1}}, {1, 64, 2, 0}, 6, false, 20,
     "filtfilt: nsamp = 64 needs output ports of 64 samples, port 1 has 32; output left untouched\n"},
    {"filtfilt_input_short", rt_filtfilt, {{32, 1}}, {{64, 1}}, {1, 64, 2, 0}, 6, false, 20,
     "filtfilt: nsamp = 64 needs input ports of 64 samples, port 1 has 32; output left untouched\n"},
    {"filtfilt_no_own_parameters", rt_filtfilt, {{4, 1}}, {{4, 1}}, {}, 6, true, 4,
     "filtfilt: 0 integer parameters, 4 expected (nchan, nsamp, order, zerophase); "
     "output left untouched\n"},
    {"filtfilt_matrix_ports", rt_filtfilt, {{2, 32}}, {{8, 8}}, {1, 64, 2, 1}, 6, false, 4, ""},

    // SOFT_RT: four integer parameters, one sample on each output port it has.
    {"soft_rt_no_own_parameters", sci_soft_rt, {}, {{1, 1}, {1, 1}, {1, 1}}, {}, 0, true, 5,
     "soft_rt: 0 integer parameters, 4 expected (prio, method, mode, period); "
     "no wait, outputs left untouched\n"},
    {"soft_rt_three_parameters", sci_soft_rt, {}, {{1, 1}, {1, 1}, {1, 1}}, {0, 1, 1}, 0, false, 5,
     "soft_rt: 3 integer parameters, 4 expected (prio, method, mode, period); "
     "no wait, outputs left untouched\n"},
    {"soft_rt_empty_output", sci_soft_rt, {}, {{1, 1}, {0, 1}, {1, 1}}, {0, 1, 1, 1000}, 0, false, 5,
     "soft_rt: output port 2 has 0 samples, 1 needed; no wait, outputs left untouched\n"},

    // SOCKET_EXCHANGE / SOCKET_RECEIVE: nsamp samples on port 1, against a peer that answers.
    {"socket_nsamp_beyond_ports", rt_socket, {{2, 1}}, {{2, 1}}, {4}, 0, false, 3,
     "socket: nsamp = 4 needs input ports of 4 samples, port 1 has 2; output left untouched\nConnected\n"},
    {"socket_output_short", rt_socket, {{4, 1}}, {{1, 3}}, {4}, 0, false, 3,
     "socket: nsamp = 4 needs output ports of 4 samples, port 1 has 3; output left untouched\nConnected\n"},
    {"socket_negative_nsamp", rt_socket, {{2, 1}}, {{2, 1}}, {-1}, 0, false, 3,
     "socket: nsamp = -1 is out of range (at least 0); output left untouched\nConnected\n"},
    {"socket_no_output_port", rt_socket, {{4, 1}}, {}, {4}, 0, false, 3,
     "socket: nsamp = 4 needs 1 input and 1 output ports, the block has 1 and 0; "
     "output left untouched\nConnected\n"},
    {"socket_no_parameter", rt_socket, {{1, 1}}, {{1, 1}}, {}, 0, false, 3,
     "socket: 0 integer parameters, 1 expected (nsamp); output left untouched\n"},
    {"socket_matrix_ports", rt_socket, {{2, 2}}, {{2, 2}}, {4}, 0, false, 3, "Connected\n"},
    {"socketin_nsamp_beyond_port", rt_socketin, {}, {{4, 1}}, {8}, 0, false, 3,
     "socketin: nsamp = 8 needs output ports of 8 samples, port 1 has 4; output left untouched\nConnected\n"},
    {"socketin_no_parameter", rt_socketin, {}, {{1, 1}}, {}, 0, false, 3,
     "socketin: 0 integer parameters, 1 expected (nsamp); output left untouched\n"},
};

void PrintTo(const Model &m, std::ostream *os) { *os << m.name; }

bool is_socket_block(BlockFunction fn) { return fn == rt_socket || fn == rt_socketin; }

// Answers every sample sent with its negation, and streams ones to a receiving block.
LoopbackPeer::Script answering(BlockFunction fn)
{
    return [fn](PeerConnection &c, int) {
        double x;
        if (fn == rt_socketin) {
            for (int i = 0; i < 64 && c.write_sample(1.0); ++i) {}
            c.closed_within(kPeerWaitMs);
            return;
        }
        while (c.read_sample(x, 1000))
            if (!c.write_sample(-x)) return;
    };
}

class ModelCheck : public testing::TestWithParam<Model> {};

TEST_P(ModelCheck, GivesItsLineAndLeavesOutputsAlone)
{
    const Model &m = GetParam();
    TestBlock block(m.fn, std::vector<int>(m.in.size(), 1), std::vector<int>(m.out.size(), 1), m.ipar, std::vector<double>(static_cast<size_t>(m.nrpar), 0.25));
    for (size_t i = 0; i < m.in.size(); ++i) block.shape_input(static_cast<int>(i), m.in[i].rows, m.in[i].cols);
    for (size_t i = 0; i < m.out.size(); ++i)
        block.shape_output(static_cast<int>(i), m.out[i].rows, m.out[i].cols);
    if (m.shared_ipar) block.record().ipar = g_next_block_ipar;

    const bool refused = *m.expected != '\0' && std::string(m.expected) != "Connected\n";
    std::unique_ptr<LoopbackPeer> peer;
    if (is_socket_block(m.fn)) {
        peer = std::make_unique<LoopbackPeer>(answering(m.fn), m.ipar.empty() ? 0 : 1);
        ASSERT_TRUE(peer->listening());
    }

    Capture console;
    block.init();
    for (int k = 0; k < m.updates; ++k) {
        for (size_t i = 0; i < m.in.size(); ++i) block.in(static_cast<int>(i)).assign(block.in(static_cast<int>(i)).size(), k + 1.0);
        block.update(1);
    }
    block.end();
    EXPECT_EQ(console.out(), m.expected);
    EXPECT_EQ(console.err(), "");

    bool any_written = false;
    for (size_t i = 0; i < m.out.size(); ++i)
        for (double v : block.out(static_cast<int>(i))) any_written |= !same_bits(v, kUntouched);
    if (refused)
        EXPECT_FALSE(any_written) << "a refused block wrote an output";
    else
        EXPECT_TRUE(any_written) << "a model that fits must run";
    EXPECT_EQ(block.state(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Models, ModelCheck, testing::ValuesIn(kModels),
                         [](const testing::TestParamInfo<Model> &info) { return std::string(info.param.name); });

// Port sizes are rows x columns in 64 bits: a product beyond int must neither wrap nor be
// undefined, and negative dimensions (sizes still to be set) hold nothing.
TEST(PortSamples, RowsTimesColumnsWithoutOverflow)
{
    const int sizes[] = {65536, 3, -1, 2147483647, 65537, 4, -50, 2147483647};
    EXPECT_EQ(port_samples(sizes, 4, 0), std::int64_t{65536} * 65537);
    EXPECT_EQ(port_samples(sizes, 4, 1), 12);
    EXPECT_EQ(port_samples(sizes, 4, 2), 0);
    EXPECT_EQ(port_samples(sizes, 4, 3), std::int64_t{2147483647} * 2147483647);
    EXPECT_EQ(port_samples(sizes, 4, 4), 0) << "a port the block does not have";
    EXPECT_EQ(port_samples(nullptr, 0, 0), 0);
}

} // namespace
} // namespace vexa::test
