// Linked into every fuzz target, so a finding replays the same way when the
// target is run by hand: any UBSan report that is not a known third-party one
// ends the run (libFuzzer then keeps the input).

extern "C" const char* __ubsan_default_options() {
    return "halt_on_error=1:print_stacktrace=1:suppressions=" QUEVRA_UBSAN_SUPPRESSIONS;
}
