// ThreadSanitizer suppressions built into the window's tests, so that the
// tsan preset's plain ctest run needs no environment.
//
// Debian's Qt is not built with ThreadSanitizer, so the ordering its own
// atomics and futex-based mutexes give is invisible to it. Only reports
// whose stacks lie in Qt's internals are suppressed, by name; every report
// that reaches the panel's or the driver's own code stays.
extern "C" const char *__tsan_default_suppressions() {
    return "race:QtPrivate::RefCount::deref\n";
}
