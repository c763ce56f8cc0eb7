#include <sys/stat.h>

#include <set>
#include <utility>

#include "commands/common.hpp"
#include "commands/repo/verbs.hpp"
#include "hints/catalog.hpp"
#include "output.hpp"
#include "util/error.hpp"
#include "util/fs.hpp"
#include "util/utf8.hpp"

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

// `ancestors` holds the directories on the way down, so a link back up to
// one of them is not walked again (and again, until the path is too long).
void walk(const fs::path& dir, std::vector<fs::path>& out, std::set<DirId>& ancestors) {
    struct stat self{};
    if (::stat(dir.c_str(), &self) != 0) return;
    DirId id{self.st_dev, self.st_ino};
    if (!ancestors.insert(id).second) return;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string name = utf8_lossy(it->path().filename().string());
        if (skipped_name(name)) continue;
        fs::path path = dir / it->path().filename();
        struct stat st{};
        if (::stat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) walk(path, out, ancestors);
        else if (S_ISREG(st.st_mode)) out.push_back(path);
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

std::vector<fs::path> collect(const std::vector<std::string>& files) {
    std::vector<fs::path> paths;
    for (const std::string& token : files) {
        struct stat st{};
        if (::stat(token.c_str(), &st) != 0) bail("file not found: {}", token);
        if (S_ISDIR(st.st_mode)) walk_dir(token, paths);
        else paths.emplace_back(token);
    }
    return paths;
}

}  // namespace

void walk_dir(const fs::path& dir, std::vector<fs::path>& out) {
    std::set<DirId> ancestors;
    walk(dir, out, ancestors);
}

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
    std::vector<fs::path> paths = collect(files);
    if (paths.empty()) throw Error(NOTHING_TO_PUSH);
    // Everything is read before the one request: a file that cannot be read
    // (a named pipe or a device among them, which could block forever) stops
    // the commit with nothing sent.
    UploadList uploads;
    uploads.reserve(paths.size());
    for (const fs::path& path : paths) uploads.emplace_back(repository_path(path), read_file(path));
    std::string message = args.message.value_or(fmt::format("Update {} file(s)", uploads.size()));
    JsonResponse answer = upload_files(client, common::pkg_path_segment(reference), message, std::move(uploads));
    if (!common::succeeded(answer.status)) output::emit_error(answer.status, answer.body);
    Hints hints = hints::catalog::from_success_body_with(answer.body, reference);
    output::emit(answer.body, std::move(hints));
}

}  // namespace orik::commands::repo
