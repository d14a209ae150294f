// Work that runs on the x87 unit, kept off the threads that run the sums.
//
// Boost evaluates the Legendre polynomials behind the Gauss rules it does
// not tabulate in long double, on the x87 unit. A thread that has used the
// x87 unit keeps live x87 state from then on (FNINIT does not return it to
// its initial state), and on the virtual machines we measured the AVX loops
// that thread ran afterwards were 2-5 % slower: the direct road's kernel,
// with the same instructions on the same data. Such work therefore runs on
// a short-lived thread of its own.
#pragma once

#include <exception>
#include <optional>
#include <thread>
#include <utility>

namespace x87 {

// f() computed on a thread of its own; its exception, if any, rethrown here.
template <class F>
auto on_own_thread(F&& f) -> decltype(f())
{
    std::optional<decltype(f())> out;
    std::exception_ptr error;
    std::thread worker([&] {
        try {
            out.emplace(f());
        } catch (...) {
            error = std::current_exception();
        }
    });
    worker.join();
    if (error) std::rethrow_exception(error);
    return std::move(*out);
}

}  // namespace x87
