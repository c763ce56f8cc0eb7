// `pkg version <kind>`: package.json's "version" moves on; every other byte
// of meaning in the file stays as it was.
#include <fmt/format.h>

#include "access/fs.hpp"
#include "access/open_below.hpp"
#include "access/place_error.hpp"
#include "access/regular_file.hpp"
#include "access/users_links.hpp"
#include "commands/pkg/author/author.hpp"
#include "core/semver.hpp"
#include "output.hpp"
#include "util/error.hpp"
#include "util/json_read.hpp"

namespace orik::commands::pkg::author {

void version(const std::string& kind) {
    HeldDir dir = hold_working_dir();
    // Opened only to learn whether the file can be reached, so that a run in the wrong directory
    // gets a message that says what to do.
    if (!reach_through_own_links(dir.fd.get(), "package.json"))
        bail("no package.json in {}. Run this from a package source directory.", dir.path.string());

    std::string text =
        with_context("reading package.json", [&] { return read_to_end(RegularFile(dir.fd.get(), "package.json").fd()); });
    // Depth is judged on the raw text, before a document is built from it.
    if (nests_too_deep(text))
        bail("failed to parse package.json: it nests arrays and objects deeper than {} levels", MAX_JSON_DEPTH);
    Json document;
    try {
        document = Json::parse(text);
    } catch (const Json::exception& e) {
        bail("failed to parse package.json: {}", e.what());
    }
    // A file holding just null is let through, because assigning a key to a null value turns it
    // into an object: the result is an object with "version" alone. Assigning a string key to an
    // array, string or number would throw instead.
    if (!document.is_object() && !document.is_null())
        bail("package.json holds a JSON {}, not an object: there is no place for \"version\" in it",
             document.type_name());

    // A package.json without a version is bumped from 0.0.0.
    std::string current = read::text_or(document, "version", "0.0.0");
    std::string next = core::semver::bump(current, kind);
    // Only this key is assigned, but the whole document is written out again, so the file's
    // spacing may change.
    document["version"] = next;

    // A package.json the user linked stays a link: the file it names is the
    // one rewritten.
    with_context(fmt::format("writing {}", (dir.path / "package.json").string()),
                 [&] {
                     on_place(
                         Place{dir.fd.get(), dir.path, "package.json"},
                         [&] { write_through_own_links(dir.fd.get(), "package.json", dump_pretty(document) + "\n"); },
                         nullptr, true);
                 });
    // Printed only after the write has returned, so a failed write never reports the new version.
    output::emit(Json{{"from", current}, {"to", next}});
}

}  // namespace orik::commands::pkg::author
