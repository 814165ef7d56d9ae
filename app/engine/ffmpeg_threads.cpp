/*
 * Builds ffmpeg's decoder and encoder thread arguments through one shared helper, so both treat
 * counts alike.
 */
#include "engine/ffmpeg_threads.h"

namespace {

std::vector<std::string> threads_option(unsigned count) {
    if (count == 0)
        return {};
    // Option and value are separate arguments: 4 gives "-threads", "4".
    return {"-threads", std::to_string(count)};
}

} // namespace

std::vector<std::string> decoder_thread_options(const FfmpegThreads& threads) {
    return threads_option(threads.decoder);
}

std::vector<std::string> encoder_thread_options(const FfmpegThreads& threads) {
    return threads_option(threads.encoder);
}
