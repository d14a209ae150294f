// Work of one momentum sum spread over the threads of a process, with a
// result that does not depend on the number of threads by a single bit.
//
// The work is a grid of tasks, (plane, block): a kz plane against a block of
// in-plane points. Threads take the tasks dynamically, a few at a time, so a
// slow core holds up nobody; each task's result is stored in its own slot,
// and the caller adds the slots in a fixed order after the threads are done.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include <omp.h>

namespace tasks {

// Several sums of the same shape in one parallel region: for every item i
// < items (an energy point), plane p < planes and block b < blocks,
// body(i, p, b) is stored in a slot, and once all slots of item i are filled
// one thread calls reduce(i, slots of i), slot b * planes + p. The threads
// meet once per group of items, not once per item: the start of the region
// and the wait for the last task are paid per group, and a thread that
// finishes one item's tasks goes on with the next item's. A group holds as
// many items as fit in `max_slots` slots (at least one). Tasks are handed out
// in the order item, block, plane, up to `chunk` at a time: fewer when a group
// holds too few tasks to give every thread some 16 grabs, so that small sums
// stay balanced while large ones do not fight over the task counter (each
// grab is an atomic on one shared cache line). After each group the
// calling thread is told finished(number of items reduced so far), while the
// others go on. `body`, `reduce` and `finished` must not throw; `reduce` sees
// the same slots whatever the thread count.
template <class T, class Body, class Reduce, class Finished>
void run_items(std::size_t items, std::size_t planes, std::size_t blocks, std::size_t chunk,
               std::size_t max_slots, Body body, Reduce reduce, Finished finished,
               std::vector<T>& slots)
{
    const std::size_t per_item = planes * blocks;
    if (items == 0 || per_item == 0) return;
    const std::size_t group = std::min(items, std::max<std::size_t>(1, max_slots / per_item));
    slots.resize(group * per_item);
    T* out = slots.data();
    const std::size_t most = chunk > 0 ? chunk : 1;
    const std::size_t grabs = 16 * static_cast<std::size_t>(std::max(1, omp_get_max_threads()));
#pragma omp parallel if (items * per_item > most)
    for (std::size_t first = 0; first < items; first += group) {
        const std::size_t n = std::min(group, items - first);
        const long count = static_cast<long>(n * per_item);
        const long grab = static_cast<long>(std::clamp<std::size_t>(n * per_item / grabs, 1, most));
#pragma omp for schedule(dynamic, grab)
        for (long t = 0; t < count; ++t) {
            const std::size_t task = static_cast<std::size_t>(t), slot = task % per_item;
            out[task] = body(first + task / per_item, slot % planes, slot / planes);
        }
        const long reductions = static_cast<long>(n);
#pragma omp for schedule(dynamic, 1)
        for (long i = 0; i < reductions; ++i) {
            const std::size_t item = static_cast<std::size_t>(i);
            reduce(first + item, out + item * per_item);
        }
#pragma omp master
        finished(first + n);
    }
}

// Calls results[b * planes + p] = body(p, b) for every plane p < planes and
// block b < blocks, over the threads of the process (omp_get_max_threads()).
// Tasks are handed out block by block, up to `chunk` consecutive planes at a time,
// so that a thread works through one block of in-plane data while it is in
// its cache. `body` must not throw. The caller reduces `results` in an order
// of its choosing, the same whatever the thread count.
template <class T, class Body>
void run(std::size_t planes, std::size_t blocks, std::size_t chunk, Body body,
         std::vector<T>& results)
{
    results.resize(planes * blocks);
    run_items(
        1, planes, blocks, chunk, planes * blocks,
        [&](std::size_t, std::size_t p, std::size_t b) { return body(p, b); },
        [](std::size_t, const T*) {}, [](std::size_t) {}, results);
}

}  // namespace tasks
