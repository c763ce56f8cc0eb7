/*
 * Wraps RE2 for single patterns and for sets. Patterns come from compile_regex as shared pointers,
 * and a RegexSet also joins them into one automaton; its two queries ask that first and test
 * pattern by pattern when it is absent or fails.
 */
#include "util/regex.hpp"

#include <algorithm>
#include <string>

namespace orik {
namespace {

re2::RE2::Options quiet_options() {
    re2::RE2::Options options;
    options.set_log_errors(false);
    return options;
}

}  // namespace

Regex compile_regex(std::string_view pattern) {
    auto re = std::make_shared<const re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()), quiet_options());
    if (!re->ok()) return nullptr;
    return re;
}

bool regex_search(const re2::RE2& re, std::string_view text) {
    return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re);
}

std::vector<std::string_view> regex_find_all(const re2::RE2& re, std::string_view text) {
    std::vector<std::string_view> found;
    const re2::StringPiece whole(text.data(), text.size());
    const int group = re.NumberOfCapturingGroups() > 0 ? 1 : 0;
    re2::StringPiece parts[2];
    std::size_t pos = 0;
    while (pos <= text.size() && re.Match(whole, pos, text.size(), re2::RE2::UNANCHORED, parts, group + 1)) {
        // The views point into `text`, which must outlive them.
        found.emplace_back(parts[group].data(), parts[group].size());
        std::size_t end = static_cast<std::size_t>(parts[0].data() - text.data()) + parts[0].size();
        // An empty match would be found again at the same place.
        pos = parts[0].empty() ? end + 1 : end;
    }
    return found;
}

RegexSet::RegexSet(std::vector<Regex> patterns) : patterns_(std::move(patterns)) {
    if (patterns_.empty()) return;
    auto set = std::make_shared<re2::RE2::Set>(quiet_options(), re2::RE2::UNANCHORED);
    for (const auto& re : patterns_) {
        std::string error;
        // Pointers must not be null here. One refused pattern abandons the whole set, so set
        // indexes always equal positions in patterns_.
        if (set->Add(re->pattern(), &error) < 0) return;
    }
    if (set->Compile()) set_ = std::move(set);
}

int RegexSet::last_match(std::string_view text) const {
    if (patterns_.empty()) return -1;
    re2::StringPiece piece(text.data(), text.size());
    if (set_) {
        std::vector<int> hits;
        re2::RE2::Set::ErrorInfo info{};
        if (set_->Match(piece, &hits, &info)) return *std::max_element(hits.begin(), hits.end());
        // No match without an error is a real answer; any other kind means the automaton gave up,
        // and the patterns are tried singly, last first.
        if (info.kind == re2::RE2::Set::kNoError) return -1;
    }
    for (std::size_t i = patterns_.size(); i-- > 0;)
        if (re2::RE2::PartialMatch(piece, *patterns_[i])) return static_cast<int>(i);
    return -1;
}

bool RegexSet::any_match(std::string_view text) const {
    if (patterns_.empty()) return false;
    re2::StringPiece piece(text.data(), text.size());
    if (set_) {
        re2::RE2::Set::ErrorInfo info{};
        if (set_->Match(piece, nullptr, &info)) return true;
        if (info.kind == re2::RE2::Set::kNoError) return false;
    }
    return std::any_of(patterns_.begin(), patterns_.end(),
                       [&](const Regex& re) { return re2::RE2::PartialMatch(piece, *re); });
}

}  // namespace orik
