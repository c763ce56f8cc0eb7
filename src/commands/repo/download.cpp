#include <sys/stat.h>

#include <cerrno>

#include "access/ended_run.hpp"
#include "access/held_place.hpp"
#include "access/made_file.hpp"
#include "access/open_below.hpp"
#include "access/others_entry.hpp"
#include "access/place_error.hpp"
#include "access/put_in_place.hpp"
#include "access/regular_file.hpp"
#include "access/unique_fd.hpp"
#include "commands/common.hpp"
#include "commands/repo/archive_part.hpp"
#include "commands/repo/archive_places.hpp"
#include "commands/repo/extract.hpp"
#include "commands/repo/shared.hpp"
#include "commands/repo/verbs.hpp"
#include "hints/error_map.hpp"
#include "output.hpp"
#include "util/error.hpp"
#include "util/interruption.hpp"
#include "util/shell_word.hpp"

namespace orik::commands::repo {
namespace fs = std::filesystem;
namespace {

// The end-of-central-directory record sits within the last 22 + 65,535 bytes
// (its comment is at most that long); 66 KiB covers it.
constexpr std::size_t END_RECORD_WINDOW = 67584;
constexpr std::string_view END_RECORD_SIGNATURE = "PK\x05\x06";

std::string default_file_name(const std::string& reference, const std::optional<std::string>& git_ref) {
    std::string name = page_name(reference);
    if (git_ref) {
        // "feat/x" would make the name a path into a directory "site-feat".
        std::string ref = *git_ref;
        std::replace(ref.begin(), ref.end(), '/', '-');
        name += "-" + ref;
    }
    return name + ".zip";
}

Hint one_shot(const char* what) {
    return Hint::info("ONE_SHOT_EXTRACTION",
                      fmt::format("{}; this is the get-out-and-go verb. For an edit-and-push working copy use repo clone",
                                  what));
}

// The first few of `names`, quoted, and how many more there are.
std::string first_names(const std::vector<std::string>& names) {
    std::vector<std::string> shown;
    for (std::size_t i = 0; i < names.size() && i < kProblemsShown; ++i) shown.push_back(dump_compact(Json(names[i])));
    std::string more = names.size() > kProblemsShown ? fmt::format(" and {} more", names.size() - kProblemsShown) : "";
    return fmt::format("{}{}", fmt::join(shown, ", "), more);
}

// The names an extraction found taken in its directory: they were kept, so
// unlike `unzip` at a terminal, nothing asked whether to replace them.
Hint kept_existing(const std::vector<std::string>& kept, const std::string& dir) {
    std::string message =
        kept.size() == 1
            ? fmt::format("an entry of the archive already exists in {} and was kept as it is: {}", dir,
                          first_names(kept))
            : fmt::format("{} entries of the archive already exist in {} and were kept as they are: {}", kept.size(),
                          dir, first_names(kept));
    return Hint::warn("EXISTING_FILES_KEPT", std::move(message)).with_data(Json{{"kept", kept}});
}

// The entries an extraction left out rather than write them through a link,
// past something that is no directory, or as a link leading out. No advice
// to extract them some other way: that would undo why they were left out.
Hint left_out(const std::vector<std::string>& skipped, const std::string& dir) {
    std::string message =
        skipped.size() == 1
            ? fmt::format("an entry of the archive was left out of {}; the warning on standard error says why: {}",
                          dir, first_names(skipped))
            : fmt::format("{} entries of the archive were left out of {}; the warnings on standard error say why: {}",
                          skipped.size(), dir, first_names(skipped));
    return Hint::warn("ENTRIES_SKIPPED", std::move(message)).with_data(Json{{"skipped", skipped}});
}

Hint archive_kept(const std::string& out) {
    return Hint::info("ARCHIVE_KEPT", fmt::format("the archive is kept at {}", out));
}

[[noreturn]] void refused(const StreamRefused& answer) {
    Hints hints = hints::error_map::from_response(answer.status, answer.body);
    if (answer.status == 429)
        hints.push_back(Hint::warn("ARCHIVE_RATE_CAP",
                                   "whole-repo archives are capped at 10/min on purpose: one request is the entire repo")
                            .with_action("back off (honor Retry-After); do not retry in a loop"));
    output::fail(output::failure_data(answer.status, answer.body), hints);
}

[[noreturn]] void truncated(MadeFile& part, const Output& output, std::uint64_t bytes,
                            const Interruptible& interruptions) {
    std::string kept = kept_path(output.shown);
    try {
        output.put(part.fd(), fs::path(kept).filename().native(), interruptions);
        part.remove();
    } catch (const Error&) {
        // Kept in the temporary directory instead, and said where: held as
        // this run's until it ends, for a later run to take back then.
        hold_until_exit(part.fd());
        part.keep();
        kept = part.shown().string();
    }
    Hint hint = Hint::error("ARCHIVE_TRUNCATED",
                            "the stream ended without a valid zip end record; the repo may be corrupt server-side")
                    .with_action(fmt::format(
                        "the partial file is kept at {} for inspection; retry once, and report the page if it repeats",
                        kept));
    output::fail(Json{{"kept", kept}, {"bytes", bytes}}, {hint});
}

}  // namespace

std::optional<std::string> server_file_name(const std::optional<std::string>& content_disposition) {
    if (!content_disposition) return std::nullopt;
    static constexpr std::string_view KEY = "filename=";
    std::string_view cd = *content_disposition;
    auto at = cd.find(KEY);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view name = cd.substr(at + KEY.size());
    name = name.substr(0, name.find(KEY));
    auto trimmed = [](char c) { return c == ' ' || c == '"' || c == ';'; };
    while (!name.empty() && trimmed(name.front())) name.remove_prefix(1);
    while (!name.empty() && trimmed(name.back())) name.remove_suffix(1);
    if (name.empty() || name.find('/') != std::string_view::npos || name.find("..") != std::string_view::npos)
        return std::nullopt;
    // The registry may not pick a hidden file, an option-like name, or any
    // name already taken in the working directory (package.json, .bashrc).
    if (name.starts_with('.') || name.starts_with('-')) return std::nullopt;
    std::string chosen(name);
    struct stat st{};
    if (::lstat(chosen.c_str(), &st) == 0 || errno != ENOENT) return std::nullopt;
    return chosen;
}

std::string kept_path(const std::string& out) {
    std::string path = out;
    std::size_t end = path.find_last_not_of('/');
    if (end != std::string::npos) path.erase(end + 1);
    std::size_t component = path.rfind('/');
    component = component == std::string::npos ? 0 : component + 1;
    std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot <= component) path += ".zip.truncated";
    else path.replace(dot + 1, std::string::npos, "zip.truncated");
    return path;
}

bool zip_looks_complete(int file) {
    struct stat st{};
    if (::fstat(file, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 22) return false;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    std::uint64_t window = std::min<std::uint64_t>(size, END_RECORD_WINDOW);
    if (read_at(file, 0, 2) != "PK") return false;
    std::optional<std::string> tail = read_at(file, size - window, window);
    return tail && tail->find(END_RECORD_SIGNATURE) != std::string::npos;
}

namespace {

void download_interruptibly(RavuClient& client, const Download& args, const Interruptible& interruptions) {
    std::string request = "/api/pages/" + common::pkg_path_segment(args.reference) + "/archive" +
                          common::build_query({{"ref", args.git_ref}});
    Output out = output_directory(args.out);
    if (args.out) name_given_output(out, *args.out);
    // Held from before the request too, made only once the archive is saved;
    // one another user laid, and one the user may not write in or make, is
    // refused before anything is asked.
    std::optional<HeldPlace> target;
    if (args.extract) target.emplace(*args.extract, Whose::users_or_roots);
    if (target) {
        refuse_others_entry(*target, "extracting");
        with_context(fmt::format("{} {}", target->exists() ? "extracting into" : "creating", *args.extract),
                     [&] { target->refuse_unwritable(); });
    }
    HeldDir temp = hold_temp_dir();
    MadeFile part(temp.fd.get(), temp.path, archive_part_name(), ARCHIVE_PART_TAG);
    remove_ended_archive_parts(part.dir());
    // Nothing is made unless the archive comes.
    StreamOutcome outcome = client.download_stream(request, part, &interruptions);
    if (auto* no = std::get_if<StreamRefused>(&outcome)) refused(*no);
    const auto& received = std::get<StreamReceived>(outcome);

    // The user's own choice and the default name replace what is there; a
    // name the registry chose never does.
    if (!args.out) {
        std::optional<std::string> server = server_file_name(received.content_disposition);
        out.shown = server.value_or(default_file_name(args.reference, args.git_ref));
        out.name = out.shown;
        if (server) out.existing = OnExisting::keep;
    }
    remove_ended_copies(out);

    if (!zip_looks_complete(part.fd())) truncated(part, out, received.bytes, interruptions);
    UniqueFd saved = with_context(fmt::format("moving archive into {}", out.shown),
                                  [&] { return out.put(part.fd(), out.name, interruptions); });
    part.remove();
    // The archive stays saved; the run reports nothing and ends by the signal.
    interruptions.stop_if_interrupted();

    Json data{{"zip", out.shown}, {"bytes", received.bytes}, {"reference", args.reference}};
    if (!args.extract) {
        output::emit(data, {one_shot("archive saved")});
        return;
    }
    // A failure from here on leaves the archive saved, and says so.
    Extraction extraction;
    try {
        int into = with_context(fmt::format("creating {}", *args.extract), [&] { return target->made(); });
        extraction = on_place(Place{into, *args.extract}, [&] {
            return extract_archive(saved.get(), out.shown, into, *args.extract, interruptions);
        });
    } catch (const Error& e) {
        output::print_error_and_exit(e, {archive_kept(out.shown)});
    }
    if (extraction.unzip_failed) {
        // No advice to run it by hand: it would write through the links in
        // the target that extraction never follows.
        output::emit(data, {Hint::warn("UNZIP_UNAVAILABLE",
                                       fmt::format("`unzip` ran and failed ({}), so the archive is kept as a zip",
                                                   *extraction.unzip_failed)),
                            archive_kept(out.shown)});
        return;
    }
    if (!extraction.unpacked) {
        Hint hint = Hint::warn("UNZIP_UNAVAILABLE", "could not run `unzip`, so the archive is kept as a zip");
        if (std::optional<std::string> line = command_line({"unzip", out.shown, "-d", *args.extract}))
            hint = std::move(hint).with_action("extract it manually: " + *line);
        else
            hint = std::move(hint).with_action("extract it manually");
        output::emit(data, {std::move(hint)});
        return;
    }
    if (!extraction.complete()) {
        Hints hints;
        if (!extraction.kept.empty()) hints.push_back(kept_existing(extraction.kept, *args.extract));
        if (!extraction.skipped.empty()) hints.push_back(left_out(extraction.skipped, *args.extract));
        hints.push_back(archive_kept(out.shown));
        output::emit(data, hints);
        return;
    }
    // The file saved, not whatever has its name by now.
    remove_if_same(out.dir.get(), out.name, saved.get());
    output::emit(Json{{"extracted_to", *args.extract}, {"bytes", received.bytes}, {"reference", args.reference}},
                 {one_shot("files extracted")});
}

}  // namespace

void download_archive(RavuClient& client, const Download& args) {
    // Ctrl-C, a kill or a closed terminal ends the run only once what it made
    // on the way is gone: the streamed part, a copy on its way into place
    // from another file system, the directory an extraction unpacks in.
    run_interruptible(
        [&](const Interruptible& interruptions) { download_interruptibly(client, args, interruptions); });
}

}  // namespace orik::commands::repo
