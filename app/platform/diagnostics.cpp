#include "platform/diagnostics.h"

#include <cstdio>

namespace diag {
namespace {

void write_line(std::FILE* stream, std::string_view message) {
    ::flockfile(stream);
    std::fwrite(message.data(), 1, message.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
    ::funlockfile(stream);
}

} // namespace

void out(std::string_view message) {
    write_line(stdout, message);
}
void err(std::string_view message) {
    write_line(stderr, message);
}

} // namespace diag
