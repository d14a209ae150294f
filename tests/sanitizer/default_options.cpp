// Compiled into every executable of a sanitizer build (-DOPTCOND_SANITIZE=ON),
// so that the tests, mpirun's children included, run with these options
// without any environment set up. The environment variables ASAN_OPTIONS,
// LSAN_OPTIONS and UBSAN_OPTIONS still add to them.
extern "C" {

const char* __asan_default_options()
{
    // The slow unwinder names the library of an allocation made inside
    // Open MPI, which has no frame pointers, so that the suppressions match.
    return "detect_leaks=1:fast_unwind_on_malloc=0:allocator_may_return_null=1";
}

const char* __lsan_default_options()
{
    return "suppressions=" OPTCOND_LSAN_SUPPRESSIONS ":print_suppressions=0";
}

const char* __ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}

}  // extern "C"
