#pragma once
// The parsed command line: one value per top-level command.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "commands/alias.hpp"
#include "commands/breadcrumb/breadcrumb.hpp"
#include "commands/config_cmd.hpp"
#include "commands/discussion/discussion.hpp"
#include "commands/family/family.hpp"
#include "commands/pkg/command.hpp"
#include "commands/pr/pr.hpp"
#include "commands/secret.hpp"
#include "commands/shortcut/shortcut.hpp"
#include "commands/skills.hpp"
#include "commands/system/notifications.hpp"

namespace orik::commands {

struct Whoami {};
struct Status {};
struct Health {};

struct Api {
    std::string method = "GET";
    std::string path;
    std::optional<std::string> body;
};

// `config`; named apart from orik::Config, which it would hide in this namespace.
struct ConfigGroup {
    config_cmd::ConfigCommand command;
};

// `skills` and its verb.
struct Skills {
    skills::SkillsCommand command;
};
struct SelfUpdate {};

struct Watch {
    std::string reference;
    bool all = false;
    bool ignore = false;
    bool default_ = false;
};

struct Notifications {
    std::optional<std::string> default_;
    bool clear = false;
    std::optional<system::NotificationsCommand> command;
};

struct Secret {
    secret::SecretCommand command;
};
struct Shortcut {
    shortcut::ShortcutCommand command;
};
struct Breadcrumb {
    breadcrumb::BreadcrumbCommand command;
};
struct Family {
    family::FamilyCommand command;
};

struct Discussion {
    discussion::DiscussionCommand command;
};
struct Pr {
    pr::PrCommand command;
};

struct Alias {
    AliasCommand command;
};

// `pkg` and its verb.
struct Pkg {
    pkg::PkgCommand command;
};

using Command = std::variant<Whoami, ConfigGroup, Api, Status, Health, Skills, SelfUpdate, Watch, Notifications,
                             Alias, Secret, Pkg, Shortcut, Breadcrumb, Family, Discussion, Pr>;

struct Cli {
    bool json = false;
    Command command;
};

// Parses the program name followed by the (alias-expanded) words. Usage
// errors end the process with status 2; help and version output with 0.
Cli parse_from(const std::vector<std::string>& words);

}  // namespace orik::commands
