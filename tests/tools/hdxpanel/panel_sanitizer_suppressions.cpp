// Sanitizer suppressions built into the window's tests, so that the
// tsan and asan presets' plain ctest runs need no environment.
//
// Debian's Qt is not built with ThreadSanitizer, so the ordering that its own
// atomics and futex-based mutexes give is invisible to it. Only these
// reports, each inside Qt or what Qt calls, are suppressed, by name; every
// report that reaches the panel's or the driver's own code stays:
//   QtPrivate::RefCount::deref     a QString's last copy freed inside Qt; the
//                                  atomic count that ordered it is unseen
//   tzset_internal                 libc's time-zone state, set up under libc's
//                                  own lock when Qt turns a time into local
//                                  time on two threads (trace and window clocks)
//   QWaitCondition::~QWaitCondition  a wait condition of Qt's own thread pool
//                                  destroyed at exit after its last wake
//   QTest::qRun                    QTest's own watchdog thread, freed when the
//                                  test functions are done
extern "C" const char *__tsan_default_suppressions() {
    return "race:QtPrivate::RefCount::deref\n"
           "race:tzset_internal\n"
           "race:QWaitCondition::~QWaitCondition\n"
           "race:QTest::qRun\n";
}

// LeakSanitizer (the asan preset): Qt's offscreen platform plugin never frees
// its screen at exit. Only leaks allocated inside the plugin are suppressed,
// with what hangs from them.
extern "C" const char *__lsan_default_suppressions() {
    return "leak:libqoffscreen.so\n";
}
