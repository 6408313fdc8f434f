// Whether a reported run was skipped or stopped by an error, for the reporters that read results.
// Google Benchmark up to 1.7 says so in Run::error_occurred; from 1.8 on, in Run::skipped.
#pragma once

template <class Run> bool run_skipped(const Run &r)
{
    if constexpr (requires { r.skipped; })
        return r.skipped != 0;
    else
        return r.error_occurred;
}
