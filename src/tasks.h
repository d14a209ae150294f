// Work of one momentum sum spread over the threads of a process, with a
// result that does not depend on the number of threads by a single bit.
//
// The work is a grid of tasks, (plane, block): a kz plane against a block of
// in-plane points. Threads take the tasks dynamically, a few at a time, so a
// slow core holds up nobody; each task's result is stored in its own slot,
// and the caller adds the slots in a fixed order after the threads are done.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include <omp.h>

namespace tasks {

// Several sums of the same shape in one parallel region: for every item i
// < items (an energy point), plane p < planes and block b < blocks,
// body(i, p, b) is stored in a slot, and once all slots of item i are filled
// the thread that filled the last one calls reduce(i, slots of i), slot
// b * planes + p. The threads meet once per group of items, not once per
// item: a group holds as many items as fit in `max_slots` slots (at least
// one), and a thread that finishes one item's tasks goes on with the next
// item's, with no wait between the tasks and the reductions: a wait for the
// slowest thread costs most where a core is shared with other work, whose
// threads the waiting ones, spinning, keep from running. Tasks are handed
// out in the order item, block, plane, up to `chunk` at a time: fewer when a
// group holds too few tasks to give every thread some 16 grabs, so that
// small sums stay balanced while large ones do not fight over the task
// counter (each grab is an atomic on one shared cache line). After each
// group the calling thread is told finished(number of items reduced so
// far), while the others go on. `body`, `reduce` and `finished` must not
// throw; `reduce` sees the same slots whatever the thread count.
template <class T, class Body, class Reduce, class Finished>
void run_items(std::size_t items, std::size_t planes, std::size_t blocks, std::size_t chunk,
               std::size_t max_slots, Body body, Reduce reduce, Finished finished,
               std::vector<T>& slots)
{
    const std::size_t per_item = planes * blocks;
    if (items == 0 || per_item == 0) return;
    const std::size_t group = std::min(items, std::max<std::size_t>(1, max_slots / per_item));
    const std::size_t groups = (items + group - 1) / group;
    slots.resize(group * per_item);
    T* out = slots.data();
    const std::size_t most = chunk > 0 ? chunk : 1;
    const std::size_t grabs = 16 * static_cast<std::size_t>(std::max(1, omp_get_max_threads()));
    // Per group the next task to hand out, per item the tasks still to fill.
    std::unique_ptr<std::atomic<std::size_t>[]> next(new std::atomic<std::size_t>[groups]);
    std::unique_ptr<std::atomic<std::size_t>[]> left(new std::atomic<std::size_t>[items]);
    for (std::size_t g = 0; g < groups; ++g) next[g].store(0, std::memory_order_relaxed);
    for (std::size_t i = 0; i < items; ++i) left[i].store(per_item, std::memory_order_relaxed);
    // Fills `count` slots of item i (of the group at `first`), and reduces
    // the item once it is full: the release of each filler's slots meets the
    // acquire of the one that fills the last.
    const auto filled = [&](std::size_t first, std::size_t i, std::size_t count) {
        if (left[first + i].fetch_sub(count, std::memory_order_acq_rel) == count)
            reduce(first + i, out + i * per_item);
    };
#pragma omp parallel if (items * per_item > most)
    for (std::size_t g = 0; g < groups; ++g) {
        const std::size_t first = g * group, n = std::min(group, items - first);
        const std::size_t count = n * per_item;
        const std::size_t grab = std::clamp<std::size_t>(count / grabs, 1, most);
        for (;;) {
            const std::size_t t0 = next[g].fetch_add(grab, std::memory_order_relaxed);
            if (t0 >= count) break;
            const std::size_t t1 = std::min(count, t0 + grab);
            std::size_t item = t0 / per_item, run = 0;
            for (std::size_t task = t0; task < t1; ++task) {
                const std::size_t slot = task % per_item;
                if (task / per_item != item) {
                    filled(first, item, run);
                    item = task / per_item;
                    run = 0;
                }
                out[task] = body(first + item, slot % planes, slot / planes);
                ++run;
            }
            filled(first, item, run);
        }
        if (g + 1 < groups) {
            // The next group reuses the slots.
#pragma omp barrier
#pragma omp master
            finished(first + n);
        }
    }
    finished(items);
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
