// Programs that include the host's block header beside ours, in either order and in C and C++,
// compile (the probes are built with the test) and drive a block through the host's record.
#include <gtest/gtest.h>

#include <vector>

extern "C" {
int vexa_probe_c_host_first(double *out, int n);
int vexa_probe_c_ours_first(double *out, int n);
int vexa_probe_cxx_host_first(double *out, int n);
int vexa_probe_cxx_ours_first(double *out, int n);
}

TEST(HeaderBesideHost, EveryIncludeOrderRunsABlockThroughTheHostsRecord)
{
    using Probe = int (*)(double *, int);
    const std::pair<const char *, Probe> probes[] = {{"C, host first", vexa_probe_c_host_first},
                                                     {"C, ours first", vexa_probe_c_ours_first},
                                                     {"C++, host first", vexa_probe_cxx_host_first},
                                                     {"C++, ours first", vexa_probe_cxx_ours_first}};
    for (const auto &[name, probe] : probes) {
        SCOPED_TRACE(name);
        std::vector<double> out(4, -1.0);
        EXPECT_EQ(probe(out.data(), 4), 2);
        EXPECT_EQ(out, (std::vector<double>{0.5, 1.0, 1.0, 1.0}));
    }
}
