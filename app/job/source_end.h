#pragma once
// Whether a conversion that ffmpeg finished covered the whole source: a
// copy from a phone or a card that did not finish ends early, and ffmpeg
// converts what is there and exits with status 0.

#include <optional>
#include <string>

// True when an output that reached `reached` seconds of a source
// `duration` seconds long fell short by more than half a second and by
// more than 2 % of the duration. Without a positive duration there is
// nothing to compare: false.
bool ended_early(std::optional<double> duration, double reached);

// The failure's text: "The source ended early: 0:04 of 0:10 were
// converted." The time reached is told in whole seconds down, the
// duration to the nearest second.
std::string ended_early_text(double duration, double reached);

// The line that ends the "Error" message: where the part that could be
// read went.
std::string readable_part_line(const std::string& output_path);
