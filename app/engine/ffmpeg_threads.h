#pragma once
// How many threads one ffmpeg run gives its decoder and its encoder, and the
// options that say so.

#include <string>
#include <vector>

struct FfmpegThreads {
    unsigned decoder = 0; // 0: ffmpeg chooses, one per core or so
    unsigned encoder = 0;
    bool operator==(const FfmpegThreads&) const = default;
};

// The decoder's options, which go before "-i"; none for 0.
std::vector<std::string> decoder_thread_options(const FfmpegThreads& threads);
// The encoder's options, which go among the output's; none for 0.
std::vector<std::string> encoder_thread_options(const FfmpegThreads& threads);
