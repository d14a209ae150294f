// Compiled into every executable of a sanitizer build (-DOPTCOND_SANITIZE=ON),
// so that the tests, mpirun's children included, run with these options
// without any environment set up. The environment variables ASAN_OPTIONS,
// LSAN_OPTIONS and UBSAN_OPTIONS still add to them.
extern "C" {

const char* __asan_default_options()
{
    // Open MPI's shared-memory transport maps segments that ASan's own
    // mapping checks would flag; leaks are left to LeakSanitizer below.
    return "detect_leaks=1:abort_on_error=0:allocator_may_return_null=1";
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
