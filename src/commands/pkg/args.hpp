#pragma once
// The argument records shared between the `pkg` command line and the verbs
// that do the work.
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orik::commands::pkg {

namespace install {

// The flags of `pkg install` and `pkg add`.
struct InstallFlags {
    std::optional<std::string> org;
    bool dev = false;
    bool allow_unsigned = false;
    bool allow_sudo = false;
    bool ignore_scripts = false;
    std::optional<std::string> platform;
};

struct InstallArgs : InstallFlags {
    std::vector<std::string> refs;
};

}  // namespace install

namespace author {

// `pkg publish`.
struct PublishArgs {
    std::optional<std::string> version;
    std::optional<std::string> org;
    std::optional<std::string> tag;
    bool skip_lint = false;
    bool allow_fork = false;
    bool allow_secret = false;
    bool private_ = false;
    bool public_ = false;
    bool yes = false;
    bool include_media = false;
};

}  // namespace author

// The sub-verbs of `pkg dist-tag`.
struct DistTagAdd {
    std::string reference;
    std::string tag;
};
struct DistTagRm {
    std::string reference;
    std::string tag;
};
struct DistTagLs {
    std::string reference;
};
using DistTagCommand = std::variant<DistTagAdd, DistTagRm, DistTagLs>;

}  // namespace orik::commands::pkg
