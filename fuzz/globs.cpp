// Ignore files and "files" globs translated into regular expressions, and
// the matcher that tests package paths against the rules.
// Fields: ignore file text, package path, "files" glob.
#include "core/ignore.hpp"
#include "core/tarball.hpp"
#include "input.hpp"
#include "util/utf8.hpp"

using namespace orik;
namespace ignore = orik::core::ignore;
namespace tarball = orik::core::tarball;

namespace {

// The rules read one by one: the last rule that applies decides.
bool ignored_by_last_rule(const std::vector<ignore::Rule>& rules, std::string_view path, bool is_dir) {
    if (ignore::always_kept(path)) return false;
    bool ignored = false;
    for (const ignore::Rule& rule : rules)
        if ((is_dir || !rule.dir_only) && regex_search(*rule.pattern, path)) ignored = !rule.negate;
    return ignored;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto f = fuzz::fields(data, size, 3);
    const std::string &text = f[0], &path = f[1], &glob = f[2];

    std::vector<ignore::Rule> rules = ignore::parse_rules(text);
    for (const ignore::Rule& rule : rules) FUZZ_CHECK(rule.pattern != nullptr);
    ignore::Matcher matcher(rules);
    for (bool is_dir : {false, true})
        FUZZ_CHECK(matcher.is_ignored(path, is_dir) == ignored_by_last_rule(rules, path, is_dir));

    ignore::glob_body(glob, ignore::DoubleStar::WholeDirectories);
    Regex re = tarball::glob_to_re(glob);
    FUZZ_CHECK(re != nullptr);
    regex_search(*re, path);
    // A glob without wildcards names exactly one path: itself.
    if (utf8_valid(glob) && glob.find_first_of("*?") == std::string::npos) FUZZ_CHECK(regex_search(*re, glob));
    return 0;
}
