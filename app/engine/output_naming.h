#pragma once
// The naming of the output file: the name formed from the source's, and the
// first of its numbered variants that is still free, claimed for the run.

#include <string>

// The output file's path: the source's name without its extension, `suffix`
// and `new_extension`, in `output_dir`, with `prefix` in front when
// `output_dir` is the source's own folder. Touches no file.
std::string generate_output_path(const std::string& input_file_path, const std::string& output_dir,
                                 const std::string& suffix = "_DR_compatible",
                                 const std::string& prefix = "recoded_",
                                 const std::string& new_extension = ".mov");

// An output name claimed by one conversion of this process while it runs.
// A conversion writes under a hidden name of its own (part_file.h) and puts
// the file at its name only once it is finished, so nothing is at the name
// meanwhile; the claim keeps the conversions that run at once in this
// process from being given the same name, and gives them their names in
// the order in which they started. Another program may still take the name
// meanwhile: then move_on() finds the next one. The claim ends with the
// object; names are told apart by their folder's identity, however the
// folder is written.
class OutputClaim {
public:
    OutputClaim(OutputClaim&& other) noexcept;
    OutputClaim& operator=(OutputClaim&&) = delete;
    OutputClaim(const OutputClaim&) = delete;
    ~OutputClaim();

    // The claimed name.
    const std::string& path() const noexcept { return path_; }

    // Moves the claim to the next numbered name that is free on disk and
    // unclaimed, after the claimed one was taken by someone else, with the
    // warning that claim_output_path gives for a name that is taken.
    void move_on();

private:
    friend OutputClaim claim_output_path(const std::string& first_output_path);
    explicit OutputClaim(std::string first_output_path);

    std::string first_path_;
    std::string path_;
    unsigned long long counter_ = 0;
};

// Claims the first name that is free on disk (a file, a folder, a dangling
// symbolic link all count as taken) and not claimed by a running conversion
// of this process: `first_output_path`, or its head with "_1", "_2", ...
// before the extension. Each name that was taken gives a warning on
// standard error that names the first output path and the next candidate.
// Writes nothing.
OutputClaim claim_output_path(const std::string& first_output_path);
