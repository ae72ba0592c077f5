#include "tool_input.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

// Qt 5's JSON parser loses about 110 bytes, once per document, when a key comes
// twice and its later value is an object. The leak is Qt's, bounded by the input,
// and nothing the readers can avoid; every other leak still fails the run. Qt's
// parser has no symbols of its own, so the suppression names its entry point,
// which only whole allocation stacks reach (run-fuzz.sh).
extern "C" const char *__lsan_default_suppressions() {
    return "leak:QJsonDocument::fromJson\n";
}

namespace hdx_fuzz {

InputFile::InputFile() {
    fd_ = memfd_create("hdx-fuzz-input", MFD_CLOEXEC);
    if (fd_ < 0) {
        perror("memfd_create");
        abort();
    }
    path_ = QStringLiteral("/proc/self/fd/%1").arg(fd_);
}

void InputFile::Write(const uint8_t *data, size_t size) {
    if (ftruncate(fd_, 0) != 0 ||
        (size > 0 && pwrite(fd_, data, size, 0) != static_cast<ssize_t>(size))) {
        perror("writing the fuzz input");
        abort();
    }
}

}  // namespace hdx_fuzz
