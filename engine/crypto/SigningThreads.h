#pragma once

#include <cstddef>
#include <functional>

namespace engine {

// How many threads sign the RPS of one lot: every core by default (0). Benchmarks and tests
// pin it to compare one core with several; the bytes signed never depend on it.
void SetSigningThreads(unsigned threads);
unsigned SigningThreads();

// Runs job(index, worker) for every index below `count` on `workers` threads at most (never
// more than there are jobs; one runs on the calling thread). Each worker takes indexes in
// turn, so a worker's own handles are never touched by two threads. When jobs fail, the
// failure of the lowest index is rethrown after every thread has finished, so the error a
// caller sees does not depend on timing.
void RunOnWorkers(size_t count, unsigned workers, const std::function<void(size_t index, unsigned worker)>& job);

// The helper threads RunOnWorkers has started since the process began. Same bytes prove
// nothing about side by side signing, since one thread makes them too; this count does.
size_t WorkersStarted();

} // namespace engine
