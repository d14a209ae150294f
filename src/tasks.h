// Work of one momentum sum spread over the threads of a process, with a
// result that does not depend on the number of threads by a single bit.
//
// The work is a grid of tasks, (plane, block): a kz plane against a block of
// in-plane points. Threads take the tasks dynamically, a few at a time, so a
// slow core holds up nobody; each task's result is stored in its own slot,
// and the caller adds the slots in a fixed order after the threads are done.
#pragma once

#include <cstddef>
#include <vector>

namespace tasks {

// Calls results[b * planes + p] = body(p, b) for every plane p < planes and
// block b < blocks, over the threads of the process (omp_get_max_threads()).
// Tasks are handed out block by block, `chunk` consecutive planes at a time,
// so that a thread works through one block of in-plane data while it is in
// its cache. `body` must not throw. The caller reduces `results` in an order
// of its choosing, the same whatever the thread count.
template <class T, class Body>
void run(std::size_t planes, std::size_t blocks, std::size_t chunk, Body body,
         std::vector<T>& results)
{
    const std::size_t n = planes * blocks;
    results.resize(n);
    T* out = results.data();
    const long count = static_cast<long>(n);
    const long grab = static_cast<long>(chunk > 0 ? chunk : 1);
#pragma omp parallel for schedule(dynamic, grab) if (count > grab)
    for (long t = 0; t < count; ++t) {
        const std::size_t task = static_cast<std::size_t>(t);
        out[task] = body(task % planes, task / planes);
    }
}

}  // namespace tasks
