#include "access/held_place.hpp"
#include "access/others_entry.hpp"
#include "access/place_error.hpp"
#include "access/temp_copy.hpp"
#include "access/write_below.hpp"
#include "commands/common.hpp"
#include "commands/repo/directory_tree.hpp"
#include "commands/repo/listing.hpp"
#include "commands/repo/shared.hpp"
#include "commands/repo/verbs.hpp"
#include "commands/routes.hpp"
#include "hints/catalog.hpp"
#include "output.hpp"
#include "util/error.hpp"
#include "util/walk_depth.hpp"
#include "util/write_all.hpp"

namespace orik::commands::repo {
namespace fs = std::filesystem;
namespace {

// Listings that keep naming new directories must end somewhere: deeper
// ones past the depth every walk keeps to, and more of them (a few new ones
// per listing grow without end well within it, and those above a named one
// count too) past this count. No real repository comes near.
constexpr std::size_t MAX_DIRECTORIES = 100000;
// Listings may name any number of entries to skip: this many are named, the
// rest counted in one line at the end.
constexpr std::size_t NAMED_SKIPS = 20;

struct Walk {
    RavuClient& client;
    const std::string& reference;
    fs::path target;
    // Held from before the first listing: every file goes below it.
    int root;
    const std::optional<std::string>& git_ref;
    // Each directory is listed once, so a listing that names itself or an
    // ancestor cannot keep the walk going.
    DirectoryTree directories = {};
    std::vector<DirectoryTree::Id> pending{DirectoryTree::ROOT};
    std::uint64_t written = 0;
    // A pull killed mid-file left the file's temporary copy; it goes when
    // the file is written again.
    LeftoverCopies leftovers = {};
    std::uint64_t skipped = 0;

    void skip(std::string_view path, std::string_view why) {
        if (++skipped <= NAMED_SKIPS) warn_skipped("repository entry", path, why);
    }

    // One line for the skipped entries not named, once the walk is over.
    void count_unnamed_skips() const {
        if (skipped > NAMED_SKIPS)
            output::note(fmt::format("warning: {} more repository entries were skipped", skipped - NAMED_SKIPS));
    }

    Json list(const std::string& dir) {
        std::optional<std::string> in;
        if (!dir.empty()) in = dir;
        JsonResponse answer = routes::send(client, {.method = "GET",
                                                    .path = "/api/pages/{ref}/files",
                                                    .params = {{"ref", reference}},
                                                    .query = common::build_query({{"path", in}, {"ref", git_ref}})});
        if (!common::succeeded(answer.status))
            bail("listing {} files returned HTTP {}", reference, answer.status);
        return std::move(answer.body);
    }

    void fetch(const std::string& path) {
        std::string request = routes::expand({.method = "GET",
                                              .path = "/api/pages/{ref}/files/{path}",
                                              .params = {{"ref", reference}, {"path", path}},
                                              .query = common::build_query({{"ref", git_ref}})});
        // The file is fetched only once its directory is open below the
        // target, so a path through a link costs no request.
        // A refusal names the target, whose it is and what to do.
        auto writing = [&, context = fmt::format("writing {}", (target / path).string())](auto&& step) {
            with_context(context, [&] { on_place(Place{root, target}, step, nullptr, true); });
        };
        std::optional<FileBelow> file;
        writing([&] { file.emplace(root, target, path, BelowOptions{.leftovers = &leftovers}); });
        if (!file->refused().empty()) return skip(path, file->refused());
        // The body goes to the file as it arrives.
        BytesResponse answer = client.get_streamed(
            request, DOWNLOAD_CAP, [&](std::string_view piece) { writing([&] { write_all(file->fd(), piece); }); });
        if (!common::succeeded(answer.status)) return;
        writing([&] { file->commit(); });
        ++written;
    }

    void entry(const ListingEntry& e) {
        switch (e.kind) {
            case ListingEntry::Kind::skipped:
                return skip(e.path, e.why);
            case ListingEntry::Kind::file:
                return fetch(e.path);
            case ListingEntry::Kind::directory:
                if (path_depth(e.path) > kMaxWalkDepth)
                    throw TooDeep("repository directory", dump_compact(Json(e.path)));
                if (std::optional<DirectoryTree::Id> id = directories.name(e.path)) {
                    if (directories.size() > MAX_DIRECTORIES)
                        bail("the repository lists more than {} directories", MAX_DIRECTORIES);
                    pending.push_back(*id);
                }
                return;
        }
    }

    void run() {
        while (!pending.empty()) {
            std::string dir = directories.path(pending.back());
            pending.pop_back();
            for (const ListingEntry& e : listing_entries(dir, list(dir))) entry(e);
        }
    }
};

}  // namespace

void clone_into(RavuClient& client, const std::string& reference, const std::string& dir,
                const std::optional<std::string>& git_ref) {
    // The target is made, and held, before anything is asked: a clone of an
    // empty repository leaves it behind, and a target that cannot be made,
    // or that another user laid, costs no request.
    HeldPlace target(dir, Whose::users_or_roots);
    refuse_others_entry(target, "writing");
    int root = with_context(fmt::format("creating {}", dir), [&] { return target.made(); });
    Walk walk{.client = client, .reference = reference, .target = dir, .root = root, .git_ref = git_ref};
    try {
        walk.run();
    } catch (...) {
        walk.count_unnamed_skips();
        throw;
    }
    walk.count_unnamed_skips();
    Hints hints;
    if (auto hint = hints::catalog::empty_repo(reference, walk.written)) hints.push_back(std::move(*hint));
    output::emit(Json{{"cloned", reference}, {"dir", dir}, {"files", walk.written}}, std::move(hints));
}

}  // namespace orik::commands::repo
