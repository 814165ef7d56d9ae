#pragma once
// How large a converted file will be, known before ffmpeg starts: DNxHR
// gives each frame of a profile and picture size the same number of bytes,
// and 16-bit PCM is as large as its channels and sample rate make it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What decides the size of a conversion's output.
struct OutputShape {
    std::string profile; // "dnxhr_hq", ...
    int width = 0;
    int height = 0;
    double frame_rate = 0;  // frames a second
    double duration = 0;    // seconds
    int audio_channels = 0; // 0 without audio
    int audio_sample_rate = 0;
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
