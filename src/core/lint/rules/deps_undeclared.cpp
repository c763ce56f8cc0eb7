// DEPS_UNDECLARED: Python and JavaScript imports no dependency map declares.
#include <algorithm>
#include <array>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/lint/rules/families.hpp"
#include "util/case_map.hpp"
#include "util/regex.hpp"
#include "util/utf8.hpp"

namespace orik::core::lint::rules {
namespace {

// The limit holds for each source file on its own, not for the package as a whole.
constexpr std::uint64_t kManifestScanCap = 1024 * 1024;
constexpr std::size_t kListed = 15;
constexpr std::array<std::string_view, 4> kDependencyMaps = {"dependencies", "devDependencies", "peerDependencies",
                                                             "optionalDependencies"};
// Names must be lower case, since builtin() lowers the module before it looks here. Both languages
// share the list, so a Python import of "fs" is passed over just as a JavaScript one is.
constexpr std::array<std::string_view, 63> kBuiltins = {
    // JavaScript runtime
    "fs", "path", "os", "http", "https", "url", "util", "events", "stream", "crypto", "child_process", "process",
    "buffer", "assert", "net", "tls", "zlib", "querystring", "readline", "module", "vm", "worker_threads", "perf_hooks",
    "timers", "dns", "cluster", "console", "string_decoder",
    // Python standard library
    "sys", "json", "re", "math", "subprocess", "typing", "dataclasses", "collections", "itertools", "functools",
    "datetime", "time", "logging", "argparse", "pathlib", "asyncio", "io", "abc", "unittest", "enum", "random",
    "shutil", "tempfile", "hashlib", "base64", "struct", "socket", "threading", "multiprocessing", "contextlib", "copy",
    "glob", "csv", "sqlite3", "warnings"};
constexpr std::array<std::string_view, 6> kJsEndings = {".js", ".mjs", ".cjs", ".ts", ".tsx", ".jsx"};

enum class Language { python, javascript };

// Only the ending decides, in any letter case; a file with no known ending is never opened by this
// rule.
std::optional<Language> language_of(const std::string& path) {
    std::string lower = ascii_lower(path);
    if (lower.ends_with(".py")) return Language::python;
    for (std::string_view ending : kJsEndings)
        if (lower.ends_with(ending)) return Language::javascript;
    return std::nullopt;
}

// Collects the declared names in lower case, from whichever of the four maps are present. The
// version ranges are not looked at.
std::set<std::string> declared_names(const Json& json) {
    std::set<std::string> names;
    if (!json.is_object()) return names;
    for (std::string_view key : kDependencyMaps) {
        auto map = json.find(key);
        if (map == json.end() || !map->is_object()) continue;
        for (const auto& [name, range] : map->items()) {
            std::string lower = utf8_lower(name);
            names.insert(lower);
            std::size_t slash = lower.find('/');
            // A qualified name is also stored without its owner: "Acme/Widget" gives "acme/widget"
            // and "widget", so that source importing plain "widget" counts as declared.
            if (slash != std::string::npos) names.insert(lower.substr(slash + 1));
        }
    }
    return names;
}

// With top_level set, a dotted Python name is cut at its first dot, so "os.path" becomes "os"; a
// name without a dot stays whole. JavaScript specifiers are passed uncut, because a dot can belong
// to a package name or begin a relative path.
void captures(const re2::RE2& re, std::string_view text, bool top_level, std::vector<std::string>& out) {
    for (std::string_view found : regex_find_all(re, text)) {
        if (top_level) found = found.substr(0, found.find('.'));
        out.emplace_back(found);
    }
}

// The module a specifier names, or nullopt when it names none worth checking.
std::optional<std::string> module_of(std::string_view specifier) {
    // The empty test has to come first, because front() needs at least one character. Relative and
    // absolute paths name files, and "node:" names the runtime's own modules.
    if (specifier.empty() || specifier.front() == '.' || specifier.front() == '/' || specifier.starts_with("node:"))
        return std::nullopt;
    std::string module;
    // A scoped name keeps two segments and a plain one keeps the first: "@scope/pkg/sub" gives
    // "@scope/pkg" and "lodash/fp" gives "lodash". A scope with nothing after it, "@scope" or
    // "@scope/", names no package.
    if (specifier.front() == '@') {
        std::size_t slash = specifier.find('/');
        if (slash == std::string_view::npos) return std::nullopt;
        std::string_view package = specifier.substr(slash + 1);
        package = package.substr(0, package.find('/'));
        if (package.empty()) return std::nullopt;
        module = std::string(specifier.substr(0, slash)) + "/" + std::string(package);
    } else {
        module = std::string(specifier.substr(0, specifier.find('/')));
    }
    // One-character names are dropped, so an import of "x" is never reported.
    if (module.size() < 2) return std::nullopt;
    return module;
}

// Judges by the first segment alone, without any leading "@" and in lower case, so a path below a
// built-in module counts as built-in too.
bool builtin(const std::string& module) {
    std::string_view bare = module;
    while (bare.starts_with('@')) bare.remove_prefix(1);
    std::string top = utf8_lower(bare.substr(0, bare.find('/')));
    return std::find(kBuiltins.begin(), kBuiltins.end(), top) != kBuiltins.end();
}

}  // namespace

void deps_undeclared(const Context& context, std::vector<Finding>& out) {
    // The multi-line flag lets the anchor match at the start of each line, and the leading blanks
    // admit indented imports. A relative "from . import x" does not match, since the name may not
    // begin with a dot.
    Regex py_from = compile_regex(R"((?m)^\s*from\s+([A-Za-z0-9_][\w.]*)\s+import\b)");
    Regex py_import = compile_regex(R"((?m)^\s*import\s+([A-Za-z0-9_][\w.]*))");
    // Covers the forms "from 'x'", "require('x')", "import 'x'" and "import('x')", with either
    // kind of quote.
    Regex js_import = compile_regex(R"re((?:from|require|import)\s*\(?\s*['"]([^'"]+)['"])re");
    // If one of the patterns is not available, the rule ends without a finding instead of judging
    // by only some of the imports.
    if (!py_from || !py_import || !js_import) return;
    std::set<std::string> declared = declared_names(context.json());
    // Holds lower-case names for the whole package, while the list below keeps the spelling met
    // first: "Foo" in one file and "foo" in another are reported once, as "Foo".
    std::set<std::string> seen;
    std::vector<std::string> undeclared;
    for (const std::string& path : context.publish_tree()) {
        std::optional<Language> language = language_of(path);
        if (!language) continue;
        // The reader refuses anything over the cap from its metadata, before reading.
        std::optional<std::string> text = context.read_text(path, kManifestScanCap);
        // A file that could not be read, is over the limit or is not valid UTF-8 is passed over
        // without a finding.
        if (!text || !utf8_valid(*text)) continue;
        std::vector<std::string> specifiers;
        if (*language == Language::python) {
            // All "from" imports come before all plain imports, whatever their places in the file.
            captures(*py_from, *text, true, specifiers);
            captures(*py_import, *text, true, specifiers);
        } else {
            captures(*js_import, *text, false, specifiers);
        }
        for (const std::string& specifier : specifiers) {
            std::optional<std::string> module = module_of(specifier);
            if (!module || builtin(*module)) continue;
            std::string lower = utf8_lower(*module);
            // The last segment is tried as well, so an import of "@scope/widget" is satisfied by a
            // declared "acme/widget", which left "widget" in the set. The owner is not compared in
            // that case.
            std::string last = lower.substr(lower.rfind('/') == std::string::npos ? 0 : lower.rfind('/') + 1);
            if (declared.contains(lower) || declared.contains(last)) continue;
            if (seen.insert(lower).second) undeclared.push_back(*module);
        }
    }
    if (undeclared.empty()) return;
    // Sorted before the list is cut, so the names shown do not depend on the order in which files
    // were visited. The order is by bytes, which puts capitals before small letters.
    std::stable_sort(undeclared.begin(), undeclared.end());
    std::string listed =
        fmt::format("{}", fmt::join(undeclared.begin(), undeclared.begin() + std::min(kListed, undeclared.size()), ", "));
    // The count is the full number of modules: with 20 undeclared ones the message says 20 and
    // lists the first 15.
    out.push_back({fill("DEPS_UNDECLARED: {} imported module(s) are not declared in dependencies: {}. Declare each as "
                        "an owner-qualified dependency (<owner>/<slug>) or remove the import. (Relative paths and "
                        "built-ins are ignored; globally-provided modules may be false positives.)",
                        {std::to_string(undeclared.size()), listed}),
                   Level::warning});
}

}  // namespace orik::core::lint::rules
