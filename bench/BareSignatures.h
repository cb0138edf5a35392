#pragma once

#include "tests/support/TestCertificates.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace bench {

// Beside a signing figure: the machine's RSA-2048 signing rate on one core, and the wall-clock
// time of the work measured as a multiple of the time its `signatures` alone take on that
// core. Each iteration is followed, with the benchmark's clock paused, by as many bare
// signatures: on a shared machine the rate drifts by a tenth from one second to the next, and
// a rate taken once, apart, would move the multiple by as much as the work being measured.
class BareSignatures
{
public:
    BareSignatures(benchmark::State& state, int signatures)
        : m_state(state)
        , m_signatures(signatures)
    { }
    ~BareSignatures()
    {
        if (m_bare.count() <= 0) {
            return;
        }
        const double iterations = static_cast<double>(m_state.iterations());
        m_state.counters["rsa2048_sign/s"] = iterations * m_signatures / m_bare.count();
        m_state.counters["x_bare_signatures"] = m_work.count() / m_bare.count();
    }
    BareSignatures(const BareSignatures&) = delete;
    BareSignatures& operator=(const BareSignatures&) = delete;

    // Runs one iteration's work, then the bare signatures beside it.
    template <class Work>
    void Measure(Work&& work)
    {
        const auto start = Clock::now();
        work();
        const auto done = Clock::now();
        m_state.PauseTiming();
        tests::SignBare(m_signatures);
        m_bare += Clock::now() - done;
        m_state.ResumeTiming();
        m_work += done - start;
    }

private:
    using Clock = std::chrono::steady_clock;

    benchmark::State& m_state;
    int m_signatures;
    std::chrono::duration<double> m_work {};
    std::chrono::duration<double> m_bare {};
};

} // namespace bench
