#include <cstdio>
#include <unordered_set>

#include "commands/common.hpp"
#include "commands/repo/verbs.hpp"
#include "hints/catalog.hpp"
#include "output.hpp"
#include "util/error.hpp"
#include "util/fs.hpp"

namespace orik::commands::repo {
namespace fs = std::filesystem;
namespace {

// Longer repository paths are skipped: a listing that names ever deeper
// directories must end, and no file system takes such a path anyway.
constexpr std::size_t MAX_REPOSITORY_PATH = 4096;

bool is_directory_type(const Json& entry) {
    if (!entry.contains("type") || !entry["type"].is_string()) return false;
    const std::string& type = entry["type"].get_ref<const std::string&>();
    return type == "dir" || type == "directory" || type == "tree";
}

// The path a registry entry is written under, relative to the target: its
// parts without "" and "."; nothing when it would leave the target.
std::optional<std::string> contained_path(std::string_view path, std::string& why) {
    if (path.find('\0') != std::string_view::npos) {
        why = "it holds a NUL byte";
        return std::nullopt;
    }
    if (path.starts_with('/')) {
        why = "it is absolute";
        return std::nullopt;
    }
    std::string out;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = std::min(path.find('/', start), path.size());
        std::string_view part = path.substr(start, slash - start);
        start = slash + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            why = "it has a \"..\" part";
            return std::nullopt;
        }
        if (!out.empty()) out += '/';
        out += part;
    }
    if (out.empty()) why = "it names no file";
    else if (out.size() > MAX_REPOSITORY_PATH) why = "it is too long";
    else return out;
    return std::nullopt;
}

void warn_skipped(std::string_view path, const std::string& why) {
    std::string shown = dump_compact(Json(std::string(path)));
    std::fprintf(stderr, "warning: skipping repository entry %s: %s\n", shown.c_str(), why.c_str());
}

struct Walk {
    RavuClient& client;
    const std::string& reference;
    fs::path target;
    std::string segment;
    std::string ref_query;  // "ref=..." or ""
    std::vector<std::string> pending{""};
    std::unordered_set<std::string> listed{""};
    std::uint64_t written = 0;

    Json list(const std::string& dir) {
        std::vector<std::string> query;
        if (!dir.empty()) query.push_back("path=" + common::percent_encode(dir));
        if (!ref_query.empty()) query.push_back(ref_query);
        std::string path = "/api/pages/" + segment + "/files";
        for (std::size_t i = 0; i < query.size(); ++i) path += (i == 0 ? "?" : "&") + query[i];
        JsonResponse answer = client.send_raw("GET", path);
        if (!common::succeeded(answer.status))
            bail("listing {} files returned HTTP {}", reference, answer.status);
        if (answer.body.is_object() && answer.body.contains("files") && answer.body["files"].is_array())
            return std::move(answer.body["files"]);
        return Json::array();
    }

    void fetch(const std::string& path) {
        std::string request = "/api/pages/" + segment + "/files/" + common::encode_path_segments(path);
        if (!ref_query.empty()) request += "?" + ref_query;
        BytesResponse answer = client.get_bytes(request);
        if (!common::succeeded(answer.status)) return;
        fs::path local = target / path;
        with_context(fmt::format("writing {}", local.string()), [&] {
            std::error_code ec;
            fs::create_directories(local.parent_path(), ec);
            if (ec) throw Error(os_error(ec.value()));
            replace_file(local, answer.body);
        });
        ++written;
    }

    void entry(const std::string& dir, const Json& e) {
        if (!e.is_object()) return;
        const char* name_key = e.contains("name") ? "name" : "path";
        if (!e.contains(name_key) || !e[name_key].is_string() || e[name_key].get_ref<const std::string&>().empty())
            return;
        const std::string& name = e[name_key].get_ref<const std::string&>();
        std::string given = e.contains("path") && e["path"].is_string() ? e["path"].get<std::string>()
                            : dir.empty()                               ? name
                                                                        : dir + "/" + name;
        std::string why;
        std::optional<std::string> path = contained_path(given, why);
        if (!path) return warn_skipped(given, why);
        if (!is_directory_type(e)) return fetch(*path);
        // Each directory is listed once, so a listing that names itself or an
        // ancestor cannot keep the walk going.
        if (listed.insert(*path).second) pending.push_back(*path);
    }

    void run() {
        while (!pending.empty()) {
            std::string dir = std::move(pending.back());
            pending.pop_back();
            for (const Json& e : list(dir)) entry(dir, e);
        }
    }
};

}  // namespace

void clone_into(RavuClient& client, const std::string& reference, const std::string& dir,
                const std::optional<std::string>& git_ref) {
    Walk walk{.client = client,
              .reference = reference,
              .target = dir,
              .segment = common::pkg_path_segment(reference),
              .ref_query = git_ref ? "ref=" + common::percent_encode(*git_ref) : ""};
    std::error_code ec;
    fs::create_directories(walk.target, ec);
    if (ec) throw Error(os_error(ec.value())).context(fmt::format("creating {}", dir));
    walk.run();
    Hints hints;
    if (auto hint = hints::catalog::empty_repo(reference, walk.written)) hints.push_back(std::move(*hint));
    output::emit(Json{{"cloned", reference}, {"dir", dir}, {"files", walk.written}}, std::move(hints));
}

}  // namespace orik::commands::repo
