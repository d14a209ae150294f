/*
 * Picks the instruction set once per process: the widest one the processor supports, which the
 * environment can lower but not raise.
 */
#include "simd.h"

#include <cstdlib>
#include <cstring>

namespace simd {

namespace {

Isa widest()
{
#if OPTCOND_DISPATCH
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw"))
        return Isa::avx512;
    if (__builtin_cpu_supports("avx2")) return Isa::avx2;
#endif
    return Isa::generic;
}

Isa chosen()
{
    const Isa best = widest();
    const char* asked = std::getenv("OPTCOND_SIMD");
    if (!asked) return best;
    const Isa want = !std::strcmp(asked, "avx512") ? Isa::avx512
                     : !std::strcmp(asked, "avx2") ? Isa::avx2
                     : !std::strcmp(asked, "generic") ? Isa::generic
                                                      : best;
    // The enumerators ascend in width, so the smaller one is the narrower set: asking for avx512
    // on an AVX2 processor gives avx2. Unknown text has already become `best`.
    return want < best ? want : best;
}

}  // namespace

Isa active()
{
    // A local static is initialised once, even with several threads calling, so later changes to
    // the environment have no effect.
    static const Isa isa = chosen();
    return isa;
}

const char* active_name()
{
    if (!OPTCOND_DISPATCH) {
#if defined(OPTCOND_NATIVE)
        return "native";
#else
        return "generic";
#endif
    }
    switch (active()) {
    case Isa::avx512:
        return "avx512";
    case Isa::avx2:
        return "avx2";
    default:
        return "x86-64";
    }
}

}  // namespace simd
