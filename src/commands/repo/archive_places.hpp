#pragma once
// Where a downloaded archive goes and where it is unpacked: each directory
// opened once, by the path the user gave, and reached only through that
// descriptor from then on, so that no name renamed on the way to it moves
// where the archive lands, which file a later step takes for it, or where
// its files are placed.
#include <filesystem>
#include <optional>
#include <string>

#include "access/put_in_place.hpp"
#include "access/unique_fd.hpp"

namespace orik {
class Interruptible;
}

namespace orik::commands::repo {

struct Output {
    std::string shown;  // the output path as displayed
    UniqueFd dir;
    int dir_error = 0;  // why `dir` could not be opened; said when it is needed
    std::string name;   // in `dir`
    OnExisting existing = OnExisting::replace;

    // Puts the file open as `file` at `at` in the output's directory
    // (put_file_in_place); gives the file put there. Fails with the system
    // error, and where the directory refused, whose it is and what to do.
    UniqueFd put(int file, const std::string& at, const Interruptible& interruptions) const;
};

// The output whose directory is that of `out` (the working directory without
// it, or for one without a directory part), opened once; the name is set
// later, or by name_given_output.
Output output_directory(const std::optional<std::string>& out);

// Names the output after `out`, given with --out, refusing it before anything
// is streamed when it names a directory or something no file replaces (a
// device): "moving archive into <out>: ...".
void name_given_output(Output& output, const std::string& out);

// Removes the copies that runs killed while they copied an archive across
// file systems left beside the output, of it or of its truncated name.
void remove_ended_copies(const Output& output);

}  // namespace orik::commands::repo
