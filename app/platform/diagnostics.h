#pragma once
// Plain diagnostic lines on standard output and standard error: no time
// stamp, no level. Each message is written whole, with its line end, and
// flushed, so lines from different threads do not interleave.

#include <string_view>

namespace diag {

void out(std::string_view message);
void err(std::string_view message);

} // namespace diag
