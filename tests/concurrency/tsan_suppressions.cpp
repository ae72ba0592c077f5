// ThreadSanitizer suppressions built into the concurrency tests, so a plain
// ctest run under -fsanitize=thread needs no environment.
//
// Qt Core is not built with ThreadSanitizer. QString and QByteArray share
// their data through an atomic reference count; when the last copy is
// dropped inside Qt (an assignment there frees the old data), the atomic
// decrement that ordered it is invisible, so ThreadSanitizer pairs the free
// with an earlier decrement in our inlined QString destructor on another
// thread and reports a race that the atomic count rules out. Only reports
// with that inlined decrement in a stack are suppressed.
extern "C" const char *__tsan_default_suppressions() {
    return "race:QtPrivate::RefCount::deref\n";
}
