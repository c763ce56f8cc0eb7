#include <fcntl.h>
#include <sys/stat.h>

#include <exception>
#include <set>
#include <utility>

#include "access/dir_list.hpp"
#include "access/fs.hpp"
#include "access/open_below.hpp"
#include "access/ownership.hpp"
#include "access/place_error.hpp"
#include "access/unique_fd.hpp"
#include "access/users_links.hpp"
#include "commands/common.hpp"
#include "commands/repo/shared.hpp"
#include "commands/repo/verbs.hpp"
#include "hints/catalog.hpp"
#include "output.hpp"
#include "util/error.hpp"
#include "util/utf8.hpp"
#include "util/walk_depth.hpp"

namespace orik::commands::repo {
namespace fs = std::filesystem;
namespace {

constexpr const char* MISSING_REFERENCE =
    "no page reference. --files is variadic, so `repo push --files a b c <owner>/<slug>` lets --files swallow the "
    "reference. Put the reference FIRST (`repo push <owner>/<slug> --files a b c`), or leave an owner/slug token last.";
constexpr const char* NOTHING_TO_PUSH = "nothing to push (no files matched)";

bool skipped_name(const std::string& name) {
    return name == ".git" || name == "node_modules" || name.starts_with('.') ||
           (name.size() >= 4 && name.ends_with(".tgz"));
}

using DirId = std::pair<dev_t, ino_t>;

// The file open as `found` (O_PATH), read through that descriptor: the very
// file that was looked at and judged, whatever is renamed on its path
// meanwhile.
LocalFile read_found(fs::path path, int found) {
    LocalFile file{.path = std::move(path)};
    try {
        file.bytes = read_found_file(found, file.path);
    } catch (const Error&) {
        file.unread = std::current_exception();
    }
    return file;
}

// Walks the open directory `dir`, shown as `shown`. Each entry is reached
// from it through no link but one of the user's own: a link another user
// laid, in a directory they may write in, is left out with a warning, as the
// kernel's protected-links rule would refuse it. `ancestors` holds the
// directories on the way down, so a link back up to one of them is not
// walked again (and again, until the path is too long). `depth` counts the
// directories above it below the one named.
void walk(int dir, const fs::path& shown, std::vector<LocalFile>& out, std::set<DirId>& ancestors,
          std::size_t depth = 0) {
    struct stat self{};
    if (::fstat(dir, &self) != 0) return;
    DirId id{self.st_dev, self.st_ino};
    if (!ancestors.insert(id).second) return;
    for (const DirEntry& e : list_as_stored(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))) {
        if (skipped_name(utf8_lossy(e.name))) continue;
        fs::path path = shown / e.name;
        struct stat st{};
        if (::fstatat(dir, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISLNK(st.st_mode) && !users_or_roots(st)) {
            warn_skipped("local entry", utf8_lossy(path.native()), unfollowed_link(st.st_uid, path, dir));
            continue;
        }
        // Judged again as it is reached: what stands there by then, if it
        // is another user's link, is not gone through either.
        UniqueFd found = reach_through_own_links(dir, e.name);
        if (!found || ::fstat(found.get(), &st) != 0) continue;
        if (S_ISREG(st.st_mode)) {
            out.push_back(read_found(std::move(path), found.get()));
        } else if (S_ISDIR(st.st_mode)) {
            if (depth == kMaxWalkDepth) throw TooDeep("local directory", utf8_lossy(path.native()));
            UniqueFd sub = reopen(found.get(), O_RDONLY | O_DIRECTORY);
            found.reset();
            if (sub) walk(sub.get(), path, out, ancestors, depth + 1);
        }
    }
    ancestors.erase(id);
}

std::string reference_of(const Push& args, std::vector<std::string>& files) {
    if (args.reference) return *args.reference;
    if (!files.empty() && looks_like_ref(files.back())) {
        std::string reference = std::move(files.back());
        files.pop_back();
        return reference;
    }
    throw Error(MISSING_REFERENCE);
}

// Every file is read as it is collected, through what was judged; a file
// that cannot be read is told only once everything is collected, so that a
// token naming nothing is told first, as nothing was read yet. A token's
// last name is judged as a file's is, whether it names a file or a
// directory to walk: a link there is gone through only when the user or
// root owns it.
std::vector<LocalFile> collect(const std::vector<std::string>& files) {
    std::vector<LocalFile> collected;
    for (const std::string& token : files) {
        Resolved looked = find_path(token);
        const UniqueFd& found = looked.fd;
        struct stat st{};
        if (!found && (looked.error == ENOENT || looked.error == ENOTDIR)) bail("file not found: {}", token);
        if (!found || ::fstat(found.get(), &st) != 0) {
            if (found) looked.error = errno;
            Error unread = find_path_failure(token, looked);
            unread.context(fmt::format("reading {}", token));
            collected.push_back(LocalFile{.path = token, .unread = std::make_exception_ptr(std::move(unread))});
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            collected.push_back(read_found(token, found.get()));
            continue;
        }
        UniqueFd dir = reopen(found.get(), O_RDONLY | O_DIRECTORY);
        std::set<DirId> ancestors;
        if (dir) walk(dir.get(), token, collected, ancestors);
    }
    return collected;
}

}  // namespace

bool looks_like_ref(const std::string& token) {
    if (path_exists(token)) return false;
    auto slash = token.find('/');
    if (slash == std::string::npos || token.find('/', slash + 1) != std::string::npos) return false;
    std::string_view owner = std::string_view(token).substr(0, slash);
    std::string_view slug = std::string_view(token).substr(slash + 1);
    return !owner.empty() && !slug.empty() && owner.find('.') == std::string_view::npos &&
           slug.find('.') == std::string_view::npos;
}

std::string repository_path(const fs::path& local) {
    if (local.is_absolute()) return utf8_lossy(local.filename().string());
    std::string text = utf8_lossy(local.string());
    std::size_t start = 0;
    while (text.compare(start, 2, "./") == 0) start += 2;
    text.erase(0, start);
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

JsonResponse upload_files(RavuClient& client, const std::string& page_segment, const std::string& message,
                          UploadList files) {
    MultipartForm form(files.size() + 1);
    form[0].name = "message";
    form[0].data = message;
    for (std::size_t i = 0; i < files.size(); ++i) {
        form[i + 1].name = "files";
        form[i + 1].data = std::move(files[i].second);
        form[i + 1].filename = std::move(files[i].first);
    }
    return client.post_multipart("/api/pages/" + page_segment + "/files", form);
}

void push(RavuClient& client, const Push& args) {
    std::vector<std::string> files = args.files;
    std::string reference = reference_of(args, files);
    if (files.empty()) throw Error(NOTHING_TO_PUSH);
    std::vector<LocalFile> collected = collect(files);
    if (collected.empty()) throw Error(NOTHING_TO_PUSH);
    // Everything is read before the one request: a file that cannot be read
    // (a named pipe or a device among them, which could block forever) stops
    // the commit with nothing sent.
    UploadList uploads;
    uploads.reserve(collected.size());
    for (LocalFile& file : collected) {
        if (file.unread) std::rethrow_exception(file.unread);
        uploads.emplace_back(repository_path(file.path), std::move(file.bytes));
    }
    std::string message = args.message.value_or(fmt::format("Update {} file(s)", uploads.size()));
    JsonResponse answer = upload_files(client, common::pkg_path_segment(reference), message, std::move(uploads));
    if (!common::succeeded(answer.status)) output::emit_error(answer.status, answer.body);
    Hints hints = hints::catalog::from_success_body_with(answer.body, reference);
    output::emit(answer.body, std::move(hints));
}

}  // namespace orik::commands::repo
