// `pkg link` and `pkg unlink`: a package's module directory pointed at a
// local checkout and back, with its installed-state entry, complete or
// undone as an install is.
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
#include "commands/pkg/change/session.hpp"
#include "commands/pkg/change/skills_root.hpp"
#include "commands/pkg/removal_steps.hpp"
#include "core/held_prefix.hpp"
#include "core/installed_index.hpp"
#include "core/state.hpp"
#include "output.hpp"
#include "util/error.hpp"
#include "util/json_read.hpp"
#include "util/path_parts.hpp"
#include "util/utf8.hpp"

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

// The installed-state entry of a package linked to `checkout` in place of
// `before` (its entry until now, if any). The skills an installed version
// delivered stay named by it, so that an uninstall or unlink removes them.
Json linked_entry(const Ref& ref, const Checkout& declared, const fs::path& checkout, const Json* before) {
    Json entry = Json::object();
    entry["version"] = declared.version.value_or("linked");
    entry["owner"] = ref.owner ? Json(*ref.owner) : Json();
    entry["slug"] = ref.slug;
    entry["linked"] = true;
    entry["linked_path"] = checkout.string();
    entry["installedAt"] = core::state::now_iso8601();
    const Json* skills = read::member(before, "delivered_skills");
    if (skills && skills->is_array() && !skills->empty()) {
        entry["delivered_skills"] = *skills;
        if (std::optional<std::string> there = change::SkillsRoot::delivered_to(*before))
            entry[change::SkillsRoot::kDeliveredTo] = *there;
    }
    return entry;
}

// Refuses the link, before anything changes, where the installed state
// could not be written once it is placed: in a prefix the user may not
// write in as a write there is refused (whose it is, and that making it
// theirs lets the link through), and a file no one may replace as an
// uninstall's is.
void refuse_unrecordable_link(const core::state::HeldPrefix& prefix, const Place& whole, const std::string& name,
                             const fs::path& checkout) {
    const std::string cannot = fmt::format("cannot link {}", escape_bytes(name));
    std::optional<RemovalBlock> block = prefix.installed_block();
    if (block && (block->why == RemovalBlock::shut || block->why == RemovalBlock::theirs))
        if (std::optional<Refusal> refusal = refusal_at(Place{prefix.fd(), prefix.path(), ".installed.json"}, &whole))
            throw refused(std::move(*refusal)).context(cannot);
    pkg::refuse_unwritable_state(prefix, pkg_words("link", {name}, {"--path", checkout.string()}), {name});
}

// The failure to write the installed state, all that `verb` changed undone.
Error unrecorded(const change::Unrecorded& e, std::string_view verb, const fs::path& module) {
    return Error(fmt::format("{}; nothing was {}ed: {} is as it was{}", e.message(), verb, module.string(),
                             e.all_back() ? "" : ", but for what the warnings above name"))
        .with_refusal_of(e);
}

}  // namespace

void symlink(const fs::path& target, int dir, const std::string& name) {
    if (::symlinkat(target.c_str(), dir, name.c_str()) != 0) throw_errno(errno);
}

std::unique_ptr<Swap> link_module_dir(SwapDir& stage, const std::string& slug, const fs::path& target,
                                      std::string record, const MakeLink& make_link, const Place* within) {
    const int owner = stage.parent();
    fs::path module = stage.shown() / slug;
    auto failed = [&](const std::string& cause) {
        return Error(cause).context(fmt::format("symlinking {} -> {}", module.string(), target.string()));
    };
    struct stat st;
    if (::fstatat(owner, slug.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(st.st_mode) &&
        !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        throw failed(os_error(EEXIST));
    // Made in a swap of the run's own and put in place only once it exists,
    // so a failure leaves the old module directory as it was.
    try {
        // The swap is made in the owner directory; placing it also moves
        // what stands at the module's name, which may be what refuses.
        auto swap = on_place(
            Place{owner, stage.shown()}, [&] { return std::make_unique<Swap>(stage, slug, std::move(record)); },
            within, true);
        make_link(target, swap->dir(), Swap::kNew);
        on_place(Place{owner, stage.shown(), slug}, [&] { swap->place(); }, within, true);
        return swap;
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
    change::Session session(prefix);
    fs::path module = prefix.module_path(ref.owner, ref.slug);
    const Place whole{prefix.fd(), prefix.path()};
    refuse_unrecordable_link(prefix, whole, ref.name, checkout);
    const int owner = prefix.owner_dir(ref.owner, core::state::HeldPrefix::Reach::made);
    change::Placed placed;
    placed.module = link_module_dir(session.stage(ref.owner, owner, module.parent_path()), ref.slug, checkout,
                                    session.record(ref.name), symlink, &whole);
    session.keep(std::move(placed));

    Json installed = session.installed.json();
    if (installed.is_object())
        installed[ref.name] = linked_entry(ref, declared, checkout, session.installed.find(ref.name));
    try {
        session.commit(installed);
    } catch (const change::Unrecorded& e) {
        throw unrecorded(e, "link", module);
    }

    hints.push_back(Hint::info("LINKED", fmt::format("{} now resolves to your local checkout", ref.name))
                        .with_cmd(fmt::format("orik-wiki pkg unlink {}", ref.name)));
    output::emit(Json{{"linked", ref.name}, {"path", checkout.string()}, {"target", module.string()}},
                 std::move(hints));
}

void unlink(const std::string& reference) {
    Ref ref = parse_reference(reference, "unlink");
    core::state::HeldPrefix prefix;
    core::state::acquire_install_lock(prefix);
    change::Session session(prefix);
    const fs::path module = prefix.module_path(ref.owner, ref.slug);

    const Json* entry = session.installed.find(ref.name);
    const bool linked = entry && read::flag(*entry, "linked");
    struct stat st;
    const int owner = prefix.owner_dir(ref.owner, core::state::HeldPrefix::Reach::if_there);
    const bool a_link = owner >= 0 && ::fstatat(owner, ref.slug.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                        S_ISLNK(st.st_mode);
    if (!a_link && !linked) bail("{} is not linked", ref.name);

    // The entry goes with the skills it names: nothing else would remove
    // them. Everything is judged before anything changes.
    Removal removal{ref.name, ref.owner, ref.slug, {}, linked ? *entry : Json()};
    if (linked)
        for (std::string& skill : read::strings(read::member(entry, "delivered_skills")))
            if (is_name_below(skill) && !core::state::is_program_entry_name(skill))
                removal.skills.push_back(std::move(skill));
    const orik::Command again = pkg_words("unlink", {ref.name});
    if (linked) {
        RemovalCheck(session, removal, again).skills();
        refuse_unwritable_state(prefix, again, {ref.name});
    }

    change::Placed taken;
    if (a_link) {
        with_context(fmt::format("removing link {}", module.string()), [&] {
            auto swap = std::make_unique<Swap>(session.stage(ref.owner, owner, module.parent_path()), ref.slug,
                                               session.record(ref.name));
            if (swap->take()) taken.module = std::move(swap);
        });
    }
    if (std::optional<std::string> skill = take_skills(session, removal, taken, false)) {
        taken.undo();
        bail("cannot unlink {}: {} could not be removed", ref.name,
             (session.skills.known_path() / *skill).string());
    }
    const bool removed_link = taken.module != nullptr;
    session.keep(std::move(taken));

    try {
        if (linked) {
            Json installed = session.installed.json();
            core::state::InstalledIndex index(installed);
            index.remove(ref.name);
            index.commit();
            session.commit(installed);
        } else {
            session.commit();
        }
    } catch (const change::Unrecorded& e) {
        throw unrecorded(e, "unlink", module);
    }

    output::emit(Json{{"unlinked", ref.name}, {"removed_link", removed_link}},
                 {Hint::info("UNLINKED", fmt::format("{} is no longer linked to a local checkout", ref.name))
                      .with_action("reinstall the published version if you need it")
                      .with_cmd(fmt::format("orik-wiki pkg install {}", ref.name))});
}

}  // namespace orik::commands::pkg::author
