#include "core/manifest.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "access/fs.hpp"
#include "access/open_below.hpp"
#include "access/regular_file.hpp"
#include "access/users_links.hpp"
#include "util/error.hpp"
#include "util/json.hpp"
#include "util/json_read.hpp"
#include "util/utf8.hpp"

namespace orik::core::manifest {
namespace fs = std::filesystem;
namespace {


using read::member;

std::string strip_leading_dot_slashes(std::string text) {
    while (text.starts_with("./")) text.erase(0, 2);
    return text;
}

void check_description(const Json& json, std::vector<std::string>& problems) {
    const Json* description = member(json, "description");
    if (!description) {
        problems.emplace_back("description is required");
        return;
    }
    if (!description->is_string()) {
        problems.emplace_back("description must be a string");
        return;
    }
    const auto& text = description->get_ref<const std::string&>();
    std::string_view trimmed = utf8_trim(text);
    if (trimmed.empty())
        problems.emplace_back("description is required (must be non-empty)");
    else if (utf8_length(trimmed) < 20)
        problems.emplace_back("description must be at least 20 characters");
    // Only ASCII letters can lower-case into these words, so ASCII folding suffices.
    static constexpr std::array<std::string_view, 5> placeholders = {"tbd", "wip", "todo", "placeholder",
                                                                     "initial commit"};
    std::string lowered = ascii_lower(trimmed);
    if (std::find(placeholders.begin(), placeholders.end(), lowered) != placeholders.end())
        problems.push_back(fmt::format("description must be meaningful (not \"{}\")", trimmed));
}

bool owner_qualified(std::string_view key) {
    auto slash = key.find('/');
    return slash != std::string_view::npos && slash != 0 && slash != key.size() - 1;
}

void check_dependency_keys(const Json& json, std::vector<std::string>& problems) {
    for (std::string_view map : {"dependencies", "devDependencies", "peerDependencies", "optionalDependencies"}) {
        const Json* deps = member(json, map);
        if (!deps || !deps->is_object()) continue;
        for (const auto& [key, value] : deps->items()) {
            if (owner_qualified(key)) continue;
            std::string_view bare = key;
            while (!bare.empty() && bare.front() == '/') bare.remove_prefix(1);
            while (!bare.empty() && bare.back() == '/') bare.remove_suffix(1);
            problems.push_back(fmt::format(
                "{} key '{}' must be owner-qualified as <owner>/{} (slugs are per-owner; a bare ref is ambiguous)",
                map, key, bare.empty() ? std::string_view("<slug>") : bare));
        }
    }
}

// Whether `path` names something in the open directory `dir`, links of the
// user's own followed (a dangling link is nothing).
bool present(int dir, std::string_view path) { return static_cast<bool>(reach_through_own_links(dir, path)); }

void check_installable(const Json& json, int dir, std::vector<std::string>& problems) {
    const Json* scripts = member(json, "scripts");
    auto script_is = [&](std::string_view key, std::string_view expected) {
        const std::string* value = scripts ? read::text_ptr(*scripts, key) : nullptr;
        return value && *value == expected;
    };
    if (!script_is("install", "./install.sh")) problems.emplace_back("scripts.install must be \"./install.sh\"");
    if (!script_is("uninstall", "./uninstall.sh"))
        problems.emplace_back("scripts.uninstall must be \"./uninstall.sh\"");
    if (!present(dir, "install.sh")) problems.emplace_back("install.sh missing from project root");
    if (!present(dir, "uninstall.sh")) problems.emplace_back("uninstall.sh missing from project root");

    const Json* install = member(json, "install");
    const std::string* binary = install ? read::text_ptr(*install, "binary_path") : nullptr;
    if (!binary) return;
    const std::string& declared = *binary;
    if (declared.starts_with('/') || declared.starts_with('~')) return;
    if (!present(dir, strip_leading_dot_slashes(declared)))
        problems.push_back(fmt::format(
            "install.binary_path \"{}\" is declared but not in the package: ship the binary (or fix the path)",
            declared));
}

}  // namespace

Manifest Manifest::read_from(int dir, const fs::path& path) {
    std::string name = "package.json";
    if (!present(dir, name)) {
        name = "page.json";
        if (!present(dir, name))
            bail("no package.json or page.json in {}. Run `orik-wiki pkg init <slug>` to scaffold one.",
                 path.string());
    }
    std::string text = with_context(fmt::format("reading {}", name), [&] {
        // A named pipe under the manifest's name is refused, never waited on.
        std::string bytes = read_to_end(RegularFile(dir, name).fd());
        if (!utf8_valid(bytes)) throw Error("the file is not valid UTF-8");
        return bytes;
    });
    std::string where = fmt::format("failed to parse {} in {}", name, path.string());
    // A manifest can come from anywhere; one nested past the limit would
    // exhaust the stack when printed or copied.
    if (nests_too_deep(text)) throw Error(fmt::format("nested deeper than {} levels", MAX_JSON_DEPTH)).context(where);
    try {
        return Manifest{name, Json::parse(text)};
    } catch (const Json::exception& e) {  // a number out of range (1e999) is not a parse_error
        throw Error(e.what()).context(where);
    }
}

std::optional<std::string> Manifest::str_field(std::string_view key) const { return read::text(json, key); }

std::optional<std::string> Manifest::slug() const { return str_field("slug"); }

std::optional<std::string> Manifest::version() const { return str_field("version"); }

void Manifest::set_str(const std::string& key, const std::string& value) {
    if (json.is_object()) json[key] = value;
}

std::string Manifest::to_json_string() const { return dump_compact(json); }

Manifest Manifest::read_from(const fs::path& path) { return read_from(open_dir(path).get(), path); }

std::vector<std::string> validate_local(const Manifest& manifest, int dir) {
    const Json& json = manifest.json;
    std::vector<std::string> problems;
    if (!read::text_ptr(json, "slug")) problems.emplace_back("slug is required");
    if (!read::text_ptr(json, "version")) problems.emplace_back("version is required");
    if (!read::text_ptr(json, "type")) problems.emplace_back("type is required");
    check_description(json, problems);
    if (!member(json, "dependencies")) problems.emplace_back("dependencies is required (use {} if none)");
    check_dependency_keys(json, problems);
    const std::string* type = read::text_ptr(json, "type");
    if (type && (*type == "app" || *type == "skill")) check_installable(json, dir, problems);
    return problems;
}

}  // namespace orik::core::manifest
