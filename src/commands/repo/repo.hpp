#pragma once
// `repo`: a page's file repository (files-only clone, pull and push, the
// whole-repository archive, reads) and the page-wide management verbs.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "client/fwd.hpp"

namespace CLI {
class App;
}

namespace orik::commands::repo {

struct Clone {
    std::string reference;
    std::optional<std::string> dir;
    std::optional<std::string> git_ref;
};
struct Download {
    std::string reference;
    std::optional<std::string> git_ref;
    std::optional<std::string> out;
    std::optional<std::string> extract;
};
struct Pull {
    std::string reference;
    std::string dir = ".";
    std::optional<std::string> git_ref;
};
struct Push {
    std::optional<std::string> reference;
    std::vector<std::string> files;
    std::optional<std::string> message;
};
struct Show {
    std::string reference;
    std::string path;
    std::optional<std::string> git_ref;
};
struct Log {
    std::string reference;
    std::optional<std::uint64_t> limit;
};
struct Status {
    std::string reference;
};
struct Contributors {
    std::string reference;
};
struct Rm {
    std::string reference;
    std::string path;
};
struct Delete {
    std::string reference;
    bool confirm = false;
    bool hard = false;
};
struct Undelete {
    std::string reference;
    bool confirm_not_bloat = false;
};
struct Transfer {
    std::string reference;
    std::optional<std::string> to_org;
    std::optional<std::string> to_user;
};
struct Reindex {
    std::string reference;
};
struct Rename {
    std::string from;
    std::string to;
};
struct Fork {
    std::string reference;
    std::optional<std::string> org;
};

using RepoCommand = std::variant<Clone, Download, Pull, Push, Show, Log, Status, Contributors, Rm, Delete, Undelete,
                                 Transfer, Reindex, Rename, Fork>;

// Adds the verbs to the group's app; the result converts the parsed group.
std::function<RepoCommand()> define(CLI::App& group);

// Runs one verb. `page delete` and `page undelete` come through here too.
void run(const RepoCommand& command, RavuClient& client);

// (repository path, file bytes), in upload order.
using UploadList = std::vector<std::pair<std::string, std::string>>;

// One commit: POST of the message and every file as one multipart form. The
// answer comes back unjudged; a transport failure is thrown. The bytes are
// moved into the form rather than copied, so a large commit is held once.
JsonResponse upload_files(RavuClient& client, const std::string& page_segment, const std::string& message,
                          UploadList files);

}  // namespace orik::commands::repo
