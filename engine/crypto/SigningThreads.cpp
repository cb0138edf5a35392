/*
 * Keeps a process-wide signing thread count and a count of started helper threads, and runs
 * indexed jobs across threads. A pinned count above zero wins; zero falls back to the core count,
 * read once. RunOnWorkers hands indexes out from a shared atomic counter, runs worker 0 on the
 * caller, joins the helpers, then rethrows the lowest failing index's exception.
 */
#include "engine/crypto/SigningThreads.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace engine {
namespace {

std::atomic<unsigned> s_signingThreads {0};
std::atomic<size_t> s_workersStarted {0};

} // namespace

void SetSigningThreads(unsigned threads)
{
    s_signingThreads = threads;
}

unsigned SigningThreads()
{
    const unsigned pinned = s_signingThreads;
    if (pinned > 0) {
        return pinned;
    }
    // Asked once: the library reads the system's files for it, every time.
    static const unsigned cores = std::max(std::thread::hardware_concurrency(), 1U);
    return cores;
}

size_t WorkersStarted()
{
    return s_workersStarted;
}

void RunOnWorkers(size_t count, unsigned workers, const std::function<void(size_t index, unsigned worker)>& job)
{
    if (count == 0) {
        return;
    }
    // Clamped to 1..count: workers 8 with count 3 gives 3 threads; workers 0 gives 1.
    const unsigned threads = static_cast<unsigned>(std::min<size_t>(std::max(workers, 1U), count));
    std::atomic<size_t> next {0};
    std::mutex failureMutex;
    std::exception_ptr failure;
    // count means no failure yet, since every real index is lower.
    size_t failedIndex = count;
    const auto work = [&](unsigned worker) noexcept {
        for (size_t index = next++; index < count; index = next++) {
            try {
                job(index, worker);
            } catch (...) {
                std::lock_guard lock(failureMutex);
                if (index < failedIndex) {
                    failedIndex = index;
                    failure = std::current_exception();
                }
            }
        }
    };
    {
        // Each jthread joins when this block ends, so failure is read only after all workers stop.
        std::vector<std::jthread> helpers;
        helpers.reserve(threads - 1);
        for (unsigned worker = 1; worker < threads; ++worker) {
            helpers.emplace_back(work, worker);
            ++s_workersStarted;
        }
        work(0);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace engine
