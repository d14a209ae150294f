// The instruction set of the hot loops, chosen when the program starts.
//
// The hot loops (the direct kernel, the density build and its node sum, the
// continuum road's energy points, the f-sum grid average) are compiled once
// per instruction set from one body: for x86-64 as such, for
// AVX2 and for AVX-512, and the widest one the processor has is called. The
// body works on packs of eight doubles, as one, two or four vectors of the
// set's width (GCC vector extensions: v8d, v4d, v2d); lane l of a pack is
// the same value whatever the width, and the loops are compiled without
// floating-point contraction (-ffp-contract=off: no fused multiply-add), so
// every version gives the same bits on every machine.
//
// OPTCOND_SIMD=generic|avx2|avx512 in the environment asks for a narrower
// set (a set the processor lacks is not taken). A build for the build
// machine (OPTCOND_NATIVE) has one version of each loop and no choice.
#pragma once

// OPTCOND_AVX2 / OPTCOND_AVX512 mark a function compiled for that set; the
// body they call is OPTCOND_BODY, inlined into each.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(OPTCOND_NATIVE)
#define OPTCOND_DISPATCH 1
#define OPTCOND_AVX2 __attribute__((target("avx2")))
#define OPTCOND_AVX512 __attribute__((target("avx512f,avx512dq,avx512vl,avx512bw,avx2")))
#else
#define OPTCOND_DISPATCH 0
#define OPTCOND_AVX2
#define OPTCOND_AVX512
#endif
#define OPTCOND_BODY inline __attribute__((always_inline))

// The versions of a hot loop, one per set, from one body:
//   OPTCOND_VERSIONS(Ret, name, (parameters), call)
// defines Ret name_generic(parameters), name_avx2 and name_avx512, each
// returning `call` with V the set's vector (v2d, v4d, v8d), and
// OPTCOND_PICK(name) is the version the running machine takes.
#define OPTCOND_VERSIONS(Ret, name, params, ...)                                                    \
    Ret name##_generic params                                                                       \
    {                                                                                               \
        using V = simd::v2d;                                                                        \
        return __VA_ARGS__;                                                                         \
    }                                                                                               \
    OPTCOND_AVX2 Ret name##_avx2 params                                                             \
    {                                                                                               \
        using V = simd::v4d;                                                                        \
        return __VA_ARGS__;                                                                         \
    }                                                                                               \
    OPTCOND_AVX512 Ret name##_avx512 params                                                         \
    {                                                                                               \
        using V = simd::v8d;                                                                        \
        return __VA_ARGS__;                                                                         \
    }
#define OPTCOND_PICK(name) simd::pick(name##_generic, name##_avx2, name##_avx512)

namespace simd {

typedef double v2d __attribute__((vector_size(16)));
typedef double v4d __attribute__((vector_size(32)));
typedef double v8d __attribute__((vector_size(64)));

// A vector from doubles at any address.
template <class V>
OPTCOND_BODY void load(V& v, const double* p)
{
    __builtin_memcpy(&v, p, sizeof v);
}

// The eight lanes of a pack held as 8 / W vectors of W doubles, in order.
template <class V, int n>
OPTCOND_BODY void spill(const V (&pack)[n], double* lanes)
{
    constexpr int W = sizeof(V) / sizeof(double);
    for (int g = 0; g < n; ++g)
        for (int l = 0; l < W; ++l) lanes[W * g + l] = pack[g][l];
}

// The sum of eight lanes, in one order whatever the width.
OPTCOND_BODY double fold8(const double* t)
{
    return ((t[0] + t[4]) + (t[1] + t[5])) + ((t[2] + t[6]) + (t[3] + t[7]));
}

// The sum of a pack's lanes.
template <class V, int n>
OPTCOND_BODY double fold(const V (&pack)[n])
{
    double lanes[8];
    spill(pack, lanes);
    return fold8(lanes);
}

enum class Isa { generic, avx2, avx512 };

// The set the hot loops run with, chosen at the first call.
Isa active();
// Its name as the record shows it: "x86-64", "avx2", "avx512", or
// "native" for a build for the build machine.
const char* active_name();

// The version of a loop for the active set.
template <class F>
F pick(F generic, F avx2, F avx512)
{
#if !OPTCOND_DISPATCH
    // One build for one machine: the width its flags give.
#if defined(__AVX512F__)
    (void)generic, (void)avx2;
    return avx512;
#elif defined(__AVX2__)
    (void)generic, (void)avx512;
    return avx2;
#else
    (void)avx2, (void)avx512;
    return generic;
#endif
#endif
    switch (active()) {
    case Isa::avx512:
        return avx512;
    case Isa::avx2:
        return avx2;
    default:
        return generic;
    }
}

}  // namespace simd
