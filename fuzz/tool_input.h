// The fuzz input of a tool's file reader as a file the reader opens by name: an
// anonymous memory file whose contents are replaced by each input, reached through
// /proc/self/fd. Nothing touches a disk, and a reader sees only the input's bytes.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <string>

// Stops the run where a reader breaks its contract, so libFuzzer keeps the input.
#ifndef HDX_FUZZ_CHECK
#define HDX_FUZZ_CHECK(cond)           \
    do {                               \
        if (!(cond)) __builtin_trap(); \
    } while (0)
#endif

namespace hdx_fuzz {

class InputFile {
  public:
    InputFile();
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;

    // Replaces the file's contents with the input.
    void Write(const uint8_t *data, size_t size);
    const QString &path() const { return path_; }
    std::string pathText() const { return path_.toStdString(); }

  private:
    int fd_ = -1;
    QString path_;
};

}  // namespace hdx_fuzz
