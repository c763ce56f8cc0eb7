/*
 * Ties a download's output to one open directory descriptor. output_directory opens it first, a
 * name is then set, and put and remove_ended_copies work through it. A failed open is carried as
 * an error number: the removal does nothing then, and put throws it.
 */
#include "commands/repo/archive_places.hpp"

#include <cerrno>

#include <fmt/format.h>

#include "access/open_below.hpp"
#include "access/place_error.hpp"
#include "access/temp_copy.hpp"
#include "commands/repo/verbs.hpp"
#include "util/error.hpp"
#include "util/path_parts.hpp"

namespace orik::commands::repo {
namespace fs = std::filesystem;

UniqueFd Output::put(int file, const std::string& at, const Interruptible& interruptions) const {
    if (!dir) throw_errno(dir_error);
    // A bare name such as "a.zip" has an empty parent path, which "." stands for.
    const fs::path in = fs::path(shown).parent_path();
    return on_place(
        Place{dir.get(), in.empty() ? fs::path(".") : in, at},
        [&] { return put_file_in_place(file, dir.get(), at, existing, &interruptions); }, nullptr, true);
}

Output output_directory(const std::optional<std::string>& out) {
    Output output;
    fs::path dir = out ? fs::path(*out).parent_path() : fs::path();
    output.dir = open_dir(dir);
    if (!output.dir) output.dir_error = errno;
    return output;
}

void name_given_output(Output& output, const std::string& out) {
    output.shown = out;
    output.name = fs::path(out).filename().native();
    with_context(fmt::format("moving archive into {}", out), [&] {
        if (output.name.size() > kLongestName) throw_errno(ENAMETOOLONG);
        // "x/", "." or "..": a directory, which no file replaces.
        if (!is_name_below(output.name)) throw_errno(EISDIR);
        // Without an open directory this check is passed over, and the stored error surfaces in
        // put.
        if (output.dir) refuse_unreplaceable(output.dir.get(), output.name);
    });
}

void remove_ended_copies(const Output& output) {
    if (!output.dir) return;
    LeftoverCopies leftovers;
    // For "a.zip" this covers copies of "a.zip" and of "a.zip.truncated".
    for (const std::string& name : {output.shown, kept_path(output.shown)})
        leftovers.remove_for(output.dir.get(), fs::path(name).filename().native());
}

}  // namespace orik::commands::repo
