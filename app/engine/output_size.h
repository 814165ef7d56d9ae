#pragma once
// How large a converted file will be, known before ffmpeg starts: DNxHR
// gives each frame of a profile and picture size the same number of bytes,
// and PCM is as large as its channels, sample rate and sample size make it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One PCM audio track of a conversion's output.
struct AudioShape {
    int channels = 0;
    int sample_rate = 0;
    int sample_bytes = 2; // 2 for 16-bit PCM, 3 for 24-bit
};

// What decides the size of a conversion's output.
struct OutputShape {
    std::string profile; // "dnxhr_hq", ...
    int width = 0;
    int height = 0;
    double frame_rate = 0; // frames a second
    double duration = 0;   // seconds
    std::vector<AudioShape> audio_tracks;
};

// The bytes of one DNxHR frame of `profile` at `width`x`height`, as ffmpeg's
// encoder writes them; nothing for a profile that is not DNxHR's.
std::optional<std::uint64_t> dnxhr_frame_bytes(std::string_view profile, int width, int height);

// The whole file: every frame, the audio, and the container's own tables.
// Nothing when the shape says too little to tell (no frame rate, no
// duration, an unknown profile).
std::optional<std::uint64_t> estimated_output_bytes(const OutputShape& shape);

// A rate as ffprobe writes it ("30000/1001", "25/1", "25"); nothing for
// "0/0", a zero or a text that is not a rate.
std::optional<double> parse_frame_rate(std::string_view rate);

// A size as file managers show it: decimal units with one decimal
// ("12.3 GB", "49.0 MB", "512 bytes").
std::string decimal_size(std::uint64_t bytes);
