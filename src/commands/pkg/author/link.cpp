// `pkg link` and `pkg unlink`: a package's module directory pointed at a
// local checkout and back, with its installed-state entry.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "access/fs.hpp"
#include "access/open_below.hpp"
#include "access/regular_file.hpp"
#include "access/swap.hpp"
#include "commands/common.hpp"
#include "commands/pkg/author/author.hpp"
#include "commands/pkg/author/link_swap.hpp"
#include "commands/pkg/change/stages.hpp"
#include "core/held_prefix.hpp"
#include "core/installed_index.hpp"
#include "core/state.hpp"
#include "output.hpp"
#include "util/error.hpp"
#include "util/json_read.hpp"

namespace orik::commands::pkg::author {
namespace fs = std::filesystem;
namespace {

struct Ref {
    std::string name;  // as typed, without any "@version"
    std::optional<std::string> owner;
    std::string slug;
};

// Only the name counts; it must name one slot below the prefix, never a path
// out of it or one of the prefix's own files.
Ref parse_reference(const std::string& reference, std::string_view verb) {
    Ref ref;
    ref.name = common::parse_slug_spec(reference).name;
    auto [owner, slug] = common::split_ref(ref.name);
    ref.owner = std::move(owner);
    ref.slug = std::move(slug);
    if (auto part = core::state::unsafe_module_part(ref.owner, ref.slug))
        bail("refusing to {} '{}': its {} does not name a package directory of its own below the install prefix",
             verb, ref.name, *part);
    return ref;
}

struct Checkout {
    std::optional<std::string> slug, version;
};

// What the package.json of the open checkout `dir` says, when it can be read
// and parsed.
Checkout read_checkout(int dir) {
    std::optional<std::string> text = read_regular_file(dir, "package.json");
    if (!text) return {};
    Json manifest = parse_or_discarded(*text);
    return {read::text(manifest, "slug"), read::text(manifest, "version")};
}

}  // namespace

void symlink(const fs::path& target, int dir, const std::string& name) {
    if (::symlinkat(target.c_str(), dir, name.c_str()) != 0) throw_errno(errno);
}

void link_module_dir(int owner, const fs::path& owner_shown, const std::string& slug, const fs::path& target,
                     const MakeLink& make_link, const Place* within) {
    fs::path module = owner_shown / slug;
    auto failed = [&](const std::string& cause) {
        return Error(cause).context(fmt::format("symlinking {} -> {}", module.string(), target.string()));
    };
    struct stat st;
    if (::fstatat(owner, slug.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(st.st_mode) &&
        !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        throw failed(os_error(EEXIST));
    // Made in a swap of the run's own and put in place only once it exists,
    // so a failure leaves the old module directory as it was; nothing needs
    // the old entry back after that, and its record asks no later run to
    // put it back.
    try {
        // The swap is made in the owner directory; placing it also moves
        // what stands at the module's name, which may be what refuses.
        SwapDir stage(owner, owner_shown, change::kStageTag, "module");
        auto swap = on_place(
            Place{owner, owner_shown}, [&] { return std::make_unique<Swap>(stage, slug, std::string()); }, within,
            true);
        make_link(target, swap->dir(), Swap::kNew);
        on_place(Place{owner, owner_shown, slug}, [&] { swap->place(); }, within, true);
    } catch (const Error& e) {
        throw failed(e.root_cause()).with_refusal_of(e);
    }
}

void link(const std::string& reference, const std::optional<std::string>& path) {
    Ref ref = parse_reference(reference, "link");
    std::string given = path ? *path : cwd().string();
    std::error_code ec;
    fs::path checkout = fs::canonical(given, ec);
    if (ec) throw Error(os_error(ec.value())).context(fmt::format("resolving link source {}", given));
    UniqueFd source = open_dir(checkout);
    if (!source) bail("link source {} is not a directory", checkout.string());

    Hints hints;
    Checkout declared = read_checkout(source.get());
    if (declared.slug && *declared.slug != ref.slug)
        hints.push_back(Hint::warn("LINK_SLUG_MISMATCH",
                                   fmt::format("the checkout declares slug '{}', but you are linking it as '{}'",
                                               *declared.slug, ref.slug)));

    // The module directory and the installed state are an install's too: one
    // running beside this would drop its record or sweep its staged link.
    core::state::HeldPrefix prefix;
    core::state::acquire_install_lock(prefix);
    fs::path module = prefix.module_path(ref.owner, ref.slug);
    const Place whole{prefix.fd(), prefix.path()};
    const int owner = prefix.owner_dir(ref.owner, core::state::HeldPrefix::Reach::made);
    link_module_dir(owner, module.parent_path(), ref.slug, checkout, symlink, &whole);

    Json installed = prefix.load_installed();
    if (installed.is_object()) {
        Json entry = Json::object();
        entry["version"] = declared.version.value_or("linked");
        entry["owner"] = ref.owner ? Json(*ref.owner) : Json();
        entry["slug"] = ref.slug;
        entry["linked"] = true;
        entry["linked_path"] = checkout.string();
        entry["installedAt"] = core::state::now_iso8601();
        installed[ref.name] = std::move(entry);
    }
    prefix.save_installed(installed);

    hints.push_back(Hint::info("LINKED", fmt::format("{} now resolves to your local checkout", ref.name))
                        .with_cmd(fmt::format("orik-wiki pkg unlink {}", ref.name)));
    output::emit(Json{{"linked", ref.name}, {"path", checkout.string()}, {"target", module.string()}},
                 std::move(hints));
}

void unlink(const std::string& reference) {
    Ref ref = parse_reference(reference, "unlink");
    core::state::HeldPrefix prefix;
    core::state::acquire_install_lock(prefix);
    fs::path module = prefix.module_path(ref.owner, ref.slug);

    bool removed_link = false;
    struct stat st;
    if (int owner = prefix.owner_dir(ref.owner, core::state::HeldPrefix::Reach::if_there);
        owner >= 0 && ::fstatat(owner, ref.slug.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        if (::unlinkat(owner, ref.slug.c_str(), 0) != 0)
            throw Error(os_error(errno)).context(fmt::format("removing link {}", module.string()));
        removed_link = true;
    }

    bool removed_entry = false;
    Json installed = prefix.load_installed();
    if (const Json* entry = read::member(installed, ref.name); entry && read::flag(*entry, "linked")) {
        core::state::InstalledIndex index(installed);
        index.remove(ref.name);
        index.commit();
        prefix.save_installed(installed);
        removed_entry = true;
    }
    if (!removed_link && !removed_entry) bail("{} is not linked", ref.name);

    output::emit(Json{{"unlinked", ref.name}, {"removed_link", removed_link}},
                 {Hint::info("UNLINKED", fmt::format("{} is no longer linked to a local checkout", ref.name))
                      .with_action("reinstall the published version if you need it")
                      .with_cmd(fmt::format("orik-wiki pkg install {}", ref.name))});
}

}  // namespace orik::commands::pkg::author
