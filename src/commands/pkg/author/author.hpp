#pragma once
// The authoring verbs of `pkg`: scaffolding, packing, bumping, publishing and
// verifying a package, the publish advisories, and development links.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "access/open_below.hpp"
#include "client/fwd.hpp"
#include "commands/pkg/args.hpp"
#include "hints/hint.hpp"
#include "util/json.hpp"

namespace orik::commands::pkg::author {

// `pkg publish`: validates, lints, checks the version, packs and uploads the
// package in the current directory, then prints the outcome with its hints.
void publish(const PublishArgs& args, RavuClient& client);

// `pkg verify <reference>`: downloads a published version and checks its
// integrity and signature against the pinned registry key.
void verify(const std::string& reference, RavuClient& client);

// STALE_RANGE for each owner-qualified dependency whose range excludes the
// registry's current version. Never fails.
Hints stale_range_hints(RavuClient& client, const Json& manifest);

// PROSE_STYLE for README.md and SKILL.md of the held package directory as
// `prose-lint` reports them; none when the program cannot be started. Never
// fails.
Hints prose_advisory(const HeldDir& dir);

// MEDIA_EXCLUDED for the page media a tarball build left out of the open
// package directory `dir`. Never fails.
std::optional<Hint> media_excluded_hint(int dir, const std::vector<std::string>& paths);

// The process's current directory; fails with the system error.
std::filesystem::path cwd();

// Prints the validation failure ({"stage": "validate"}, one VALIDATION hint
// per problem) and exits 1.
[[noreturn]] void fail_validation(const std::vector<std::string>& problems);

// `pkg pack`: builds the tarball locally and reports what went in.
void pack(const std::optional<std::string>& out, bool include_media);

// `pkg lint [--fix]`: the pre-publish checks as a dry run, printed at once;
// exits 1 when any of them would stop a publish.
void lint(bool fix, RavuClient& client);

// `pkg version <kind>`: moves package.json's "version" to the next version.
void version(const std::string& kind);

// `pkg init <slug>`: scaffolds a package directory under ./<slug>/.
void init(const std::string& slug, const std::optional<std::string>& type, const std::optional<std::string>& archetype,
          const std::optional<std::string>& title, bool force);

// `pkg link <reference> [path]`: points the module directory at a checkout.
void link(const std::string& reference, const std::optional<std::string>& path);
// `pkg unlink <reference>`: removes the link and its installed-state entry.
void unlink(const std::string& reference);

}  // namespace orik::commands::pkg::author
