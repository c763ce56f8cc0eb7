// Default sanitizer options of every executable in the sanitizer build (the
// environment's ASAN_OPTIONS, UBSAN_OPTIONS and LSAN_OPTIONS still override
// them). Any report, leaks included, ends the process at once with
// ORIK_SANITIZER_EXIT_STATUS, so a test that expects a failure status cannot
// mistake a report for the failure it expected.
#ifdef ORIK_SANITIZE

#define ORIK_STRINGIZE_(x) #x
#define ORIK_STRINGIZE(x) ORIK_STRINGIZE_(x)
#define ORIK_EXIT_OPTION "exitcode=" ORIK_STRINGIZE(ORIK_SANITIZER_EXIT_STATUS)

extern "C" {

const char* __asan_default_options() {
    return ORIK_EXIT_OPTION ":detect_leaks=1:halt_on_error=1:check_initialization_order=1:strict_init_order=1";
}

const char* __ubsan_default_options() { return ORIK_EXIT_OPTION ":halt_on_error=1:print_stacktrace=1"; }

const char* __lsan_default_options() { return ORIK_EXIT_OPTION; }

}  // extern "C"

#endif
