#pragma once

#include "tests/support/TestCertificates.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace bench {

// Beside a signing figure: the machine's RSA-2048 signing rate on one core (as `openssl speed
// rsa2048` reports it), and the wall-clock time of one iteration as a multiple of the time its
// `signatures` alone take on that core. Made right before the timed loop, it reads the clock
// when it goes out of scope after it.
class BareSignatures
{
public:
    BareSignatures(benchmark::State& state, int signatures)
        : m_state(state)
        , m_signatures(signatures)
        , m_rate(tests::Rsa2048SignsPerSecond())
        , m_start(std::chrono::steady_clock::now())
    { }
    ~BareSignatures()
    {
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - m_start;
        const double perIteration = elapsed.count() / static_cast<double>(m_state.iterations());
        m_state.counters["rsa2048_sign/s"] = m_rate;
        m_state.counters["x_bare_signatures"] = perIteration * m_rate / m_signatures;
    }
    BareSignatures(const BareSignatures&) = delete;
    BareSignatures& operator=(const BareSignatures&) = delete;

private:
    benchmark::State& m_state;
    int m_signatures;
    double m_rate;
    std::chrono::steady_clock::time_point m_start;
};

} // namespace bench
