// The instruction set of the hot loops, chosen when the program starts.
//
// The hot loops (the direct kernel, the density build and its node sum) are
// compiled once per instruction set from one body: for x86-64 as such, for
// AVX2 and for AVX-512, and the widest one the processor has is called. The
// body is written for eight doubles (GCC vector extensions), which the
// compiler maps onto one AVX-512 register, two AVX registers or four SSE2
// registers; the arithmetic is the same in every version, and the loops are
// compiled without floating-point contraction (-ffp-contract=off: no fused
// multiply-add), so every version gives the same bits on every machine.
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

namespace simd {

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
