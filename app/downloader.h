#pragma once
// Fetching the video behind a web address with yt-dlp.

#include <optional>
#include <stop_token>
#include <string>

// TODO: download_video
