#include <filesystem>

#include "access/fs.hpp"
#include "client/ravu_client.hpp"
#include "commands/common.hpp"
#include "commands/pr/verbs.hpp"
#include "util/error.hpp"
#include "util/utf8.hpp"

namespace orik::commands::pr {
namespace {

// The path the registry files the change under: "./" prefixes dropped and
// Windows separators turned around; absolute and "../" paths go as typed.
std::string change_path(const std::string& typed) {
    std::string path = utf8_lossy(typed);
    std::size_t start = 0;
    while (path.compare(start, 2, "./") == 0) start += 2;
    path.erase(0, start);
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

// The whole content of a local text file. Only regular files are read, so a
// FIFO or a device named by mistake can never block the command.
std::string change_content(const std::string& typed) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(typed, ec)) bail("file not found: {}", typed);
    std::string text;
    try {
        text = read_file_raw(typed);
    } catch (Error& e) {
        throw e.context(fmt::format("cannot read {}", typed));
    }
    if (!utf8_valid(text)) bail("{} is not UTF-8 text; PRs carry text file contents", typed);
    return text;
}

}  // namespace

void create(const Create& v, RavuClient& client) {
    // Every file is read before anything is sent: one bad path sends nothing.
    Json files = Json::array();
    for (const std::string& typed : v.files) {
        Json change = Json::object();
        change["path"] = change_path(typed);
        change["content"] = change_content(typed);
        files.push_back(std::move(change));
    }
    Json proposal = Json::object();
    proposal["title"] = v.title;
    proposal["files"] = std::move(files);
    if (v.body) proposal["body"] = *v.body;
    if (v.draft) proposal["draft"] = true;
    common::finish(client.send_raw("POST", "/api/pages/" + common::pkg_path_segment(v.reference) + "/prs",
                                   std::optional<Json>(std::move(proposal))));
}

}  // namespace orik::commands::pr
