// The table of groups: every top-level word, what it parses and what runs it.
#include "client/ravu_client.hpp"
#include "commands/admin/admin.hpp"
#include "commands/alias/alias.hpp"
#include "commands/api/api.hpp"
#include "commands/auth/auth.hpp"
#include "commands/breadcrumb/breadcrumb.hpp"
#include "commands/command.hpp"
#include "commands/config_cmd/config_cmd.hpp"
#include "commands/discover/discover.hpp"
#include "commands/discussion/discussion.hpp"
#include "commands/doctor/doctor.hpp"
#include "commands/family/family.hpp"
#include "commands/page/page.hpp"
#include "commands/pkg/pkg.hpp"
#include "commands/pr/pr.hpp"
#include "commands/release/release.hpp"
#include "commands/repo/repo.hpp"
#include "commands/secret/secret.hpp"
#include "commands/self_update/self_update.hpp"
#include "commands/shortcut/shortcut.hpp"
#include "commands/skills/skills.hpp"
#include "commands/system/notifications.hpp"
#include "commands/system/system.hpp"
#include "commands/watch/watch.hpp"

namespace orik::commands {
namespace {

// A plain function pointer type, which lets the compiler deduce C from the function passed:
// family::define gives FamilyCommand, so the table entries need not spell out their command types.
template <class C>
using Define = std::function<C()> (*)(CLI::App&);

// Hides the command type from the table. The groups parse into different variants, but Group needs
// one signature, so the variant is wrapped in Parsed here and cast back by the runner.
template <class C>
std::function<std::function<Parsed()>(CLI::App&)> erase(Define<C> define) {
    return [define](CLI::App& app) -> std::function<Parsed()> {
        // The two calls happen at different times. define runs once, while the capture is set up,
        // and registers the arguments on app; the inner function is called after parsing and reads
        // them. Calling define inside the inner body would register the arguments too late.
        return [read = define(app)] { return Parsed(read()); };
    };
}

// A group whose verbs talk to the registry: the client is built first.
template <class C, class Run>
Group with_client(std::string_view word, std::string_view about, Define<C> define, Run run) {
    // The same C goes to erase and to the cast. For family, define yields a FamilyCommand, Parsed
    // holds it, and the runner reads it back as const FamilyCommand&. A Parsed from another group
    // would make any_cast throw, so a command must be run by the group that parsed it. The client
    // is dereferenced without a test and must not be null here.
    return {word, about, erase(define),
            [run](const Parsed& parsed, RavuClient* client) { run(std::any_cast<const C&>(parsed), *client); }};
}

// A group that runs without a client (or builds one itself).
template <class C, class Run>
Group local(std::string_view word, std::string_view about, Define<C> define, Run run) {
    // The closing false sets this group apart from those made by with_client. The runner ignores
    // the client pointer, so null will do.
    return {word, about, erase(define),
            [run](const Parsed& parsed, RavuClient*) { run(std::any_cast<const C&>(parsed)); }, false};
}

// A command without arguments.
Group leaf(std::string_view word, std::string_view about, void (*run)(RavuClient&)) {
    // There is nothing to read, so Parsed stays empty and the runner does not look at it. The
    // client is dereferenced, so it must not be null.
    return {word, about, [](CLI::App&) -> std::function<Parsed()> { return [] { return Parsed(); }; },
            [run](const Parsed&, RavuClient* client) { run(*client); }};
}

// A command without arguments that builds what it needs itself.
Group leaf(std::string_view word, std::string_view about, void (*run)()) {
    // The signature of the function passed selects the overload. doctor::run takes nothing and
    // lands here, which lets it build its own client and report a failure to do so, where the
    // other overload would need a finished client before doctor could start.
    return {word, about, [](CLI::App&) -> std::function<Parsed()> { return [] { return Parsed(); }; },
            [run](const Parsed&, RavuClient*) { run(); }, false};
}

}  // namespace

// Hands out a reference to one table that lives until the program ends, so callers may keep
// pointers to its entries.
const std::vector<Group>& groups() {
    // Built on the first call and only once, even if several threads ask at the same time. A new
    // group becomes reachable by adding an entry here. The word need not match the namespace
    // behind it: "issue" runs discussion::run and "config" runs config_cmd::run. Choose
    // with_client or local by whether the run function takes a client.
    static const std::vector<Group> table = {
        leaf("whoami", "Print the current user and auth context", system::whoami),
        with_client("auth", "Get or set the API token", auth::define, auth::run),
        local("config", "Manage CLI configuration (registry URL, token, insecure TLS)", config_cmd::define,
              config_cmd::run),
        with_client("api", "Make a raw authenticated API request (like `gh api`)", api::define, api::run),
        leaf("doctor", "Diagnose CLI setup (token, registry, connectivity)", doctor::run),
        leaf("status", "Show an open-work rollup across the wiki (your PRs + issues)", system::status),
        leaf("health", "Check registry health", system::health),
        local("skills", "Install / list / remove the bundled AI agent skills", skills::define,
              [](const skills::SkillsCommand& command) { skills::run(command); }),
        leaf("self-update", "Update the CLI to the latest published binary for this platform", self_update::run),
        with_client("watch", "Show or set your watch state for a page's notifications", watch::define, watch::run),
        with_client("notifications", "Show or set your account-wide notification default",
                    system::notifications::define, system::notifications::run),
        local("alias", "Define local command shortcuts (gh-style)", alias::define, alias::run),
        with_client("secret", "Manage a page's secrets (gh-style; write-only)", secret::define, secret::run),
        with_client("repo", "Git-style operations on a page's repo", repo::define, repo::run),
        with_client("pkg", "npm-style package management", pkg::define, pkg::run),
        with_client("release", "Releases and downloadable assets", release::define, release::run),
        with_client("issue", "Issues on a page [gh issue]", discussion::define, discussion::run),
        with_client("pr", "Pull requests", pr::define, pr::run),
        with_client("page", "Page hero, visibility, stars, stats", page::define, page::run),
        with_client("discover", "Search and discovery", discover::define, discover::run),
        with_client("admin", "Moderation, scoring, maintenance (superuser)", admin::define, admin::run),
        with_client("shortcut", "Short aliases that resolve to a page", shortcut::define, shortcut::run),
        with_client("breadcrumb", "Third-party trail-markers on others' pages", breadcrumb::define, breadcrumb::run),
        with_client("family", "Parent/child page families (anchor + member pages)", family::define, family::run),
    };
    return table;
}

}  // namespace orik::commands
