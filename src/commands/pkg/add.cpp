// `pkg add` and `pkg bootstrap`: record or pick packages, then install.
#include <filesystem>

#include <fmt/format.h>

#include "access/fs.hpp"
#include "access/open_below.hpp"
#include "access/place_error.hpp"
#include "access/regular_file.hpp"
#include "access/users_links.hpp"
#include "commands/common.hpp"
#include "commands/pkg/flows.hpp"
#include "commands/pkg/install/install.hpp"
#include "commands/pkg/install/skills.hpp"
#include "core/held_prefix.hpp"
#include "core/state.hpp"
#include "util/error.hpp"

namespace orik::commands::pkg {
namespace {

namespace fs = std::filesystem;

// Changes the manifest in memory only; `add` writes it out. Entries not named in the refs stay,
// and one that is named again gets the new version.
void record_dependencies(Json& manifest, const install::InstallArgs& args) {
    // A document or dependency map of another shape is the author's business:
    // it is left exactly as it is.
    if (!manifest.is_object() || args.refs.empty()) return;
    // Indexing creates a missing member as null, so the null check below covers both an absent map
    // and an explicit null.
    Json& deps = manifest[args.dev ? "devDependencies" : "dependencies"];
    if (deps.is_null()) deps = Json::object();
    if (!deps.is_object()) return;
    for (const std::string& ref : args.refs) {
        common::SlugSpec spec = common::parse_slug_spec(ref);
        // A spec whose version is "latest" is stored as "*"; one with "1.2.0" is stored as
        // "1.2.0".
        deps[spec.name] = spec.version == "latest" ? "*" : spec.version;
    }
}

}  // namespace

void add(const install::InstallArgs& args, RavuClient& client) {
    // The prefix is held and locked before package.json is read, and the same hold is handed to
    // the install at the end.
    core::state::HeldPrefix prefix(change::beside_the_prefix(), install::owners_named(args.refs));
    core::state::acquire_install_lock(prefix);
    // The reads and writes below go through this descriptor, so they reach the same directory even
    // if its path is renamed meanwhile.
    HeldDir dir = hold_working_dir();
    const fs::path path = dir.path / "package.json";
    if (!reach_through_own_links(dir.fd.get(), "package.json"))
        bail("no package.json in this directory. Run this from a package source dir.");
    std::string text = with_context(fmt::format("reading {}", path.string()),
                                    [&] { return read_to_end(RegularFile(dir.fd.get(), "package.json").fd()); });
    Json manifest = parse_or_discarded(text);
    // Stops before anything is written, so a file that does not parse keeps its contents.
    if (manifest.is_discarded()) bail("parsing {}: not valid JSON", path.string());
    record_dependencies(manifest, args);
    // A package.json the user linked stays a link: the file it names is the
    // one rewritten.
    with_context(fmt::format("writing {}", path.string()),
                 [&] {
                     on_place(
                         Place{dir.fd.get(), dir.path, "package.json"},
                         [&] { write_through_own_links(dir.fd.get(), "package.json", dump_pretty(manifest) + "\n"); },
                         nullptr, true);
                 });
    // The manifest is already rewritten at this point; if the install fails, `add` does not take
    // the new entries back.
    install::install(args, client, prefix);
}

void bootstrap(const std::optional<std::string>& slug, RavuClient& client) {
    // Without a slug this is `orik/core`. The same name selects the owner to hold and the package
    // to install, so the two cannot differ.
    const std::string named = slug.value_or("orik/core");
    core::state::HeldPrefix prefix(change::beside_the_prefix(), install::owners_named({named}));
    core::state::acquire_install_lock(prefix);
    install::PackageMap packages;
    packages.insert(named, "latest");
    // The default InstallArgs leaves dev, allow_unsigned, allow_sudo and ignore_scripts off.
    install::print_run(
        install::run_install(std::move(packages), client, install::Opts::from_args(install::InstallArgs{}), nullptr, prefix));
}

}  // namespace orik::commands::pkg
