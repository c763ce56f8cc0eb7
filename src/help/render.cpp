/*
 * Decides from the raw words whether to print a help page, report an unknown command or leave the
 * words to the parser. maybe_handle separates flags from positionals, lets the first positional
 * choose the route and hands printing to the render functions. Those build the whole page as one
 * string, plain or JSON, and pass it to write, help going to stdout and the error to stderr. Page
 * contents and recognised names both come from the model, so a pillar added there is listed and
 * routed alike; "help" and "discussion" are the two words routed here by literal comparison. No
 * state is kept between calls.
 */
#include "help/render.hpp"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "help/model.hpp"
#include "util/utf8.hpp"

namespace orik::help {
namespace {

// The UTF-8 bytes of the em dash the model stores for "no equivalent". analog_part compares whole
// strings, so the two spellings must stay byte-identical or listings would show the dash in
// brackets.
constexpr const char* NONE = "\xE2\x80\x94";

void write(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

// Left-aligned in `width` characters; a longer text is never cut.
std::string pad(const std::string& text, std::size_t width) {
    // Counts characters rather than bytes, since a dash or accented letter takes several bytes but
    // is counted once here. For example, a 4-character name padded to 11 gains 7 spaces.
    std::size_t len = utf8_length(text);
    return len >= width ? text : text + std::string(width - len, ' ');
}

// "[analog]", or nothing for a command without an equivalent.
std::string analog_part(const std::string& analog) { return analog == NONE ? "" : "[" + analog + "]"; }

// The column widths are minimums: a summary over 34 characters pushes its own analog to the right
// and leaves the other rows aligned.
std::string verb_lines(const std::vector<model::Verb>& verbs, const std::string& indent) {
    std::string out;
    for (const model::Verb& v : verbs) {
        out += indent + pad(v.name, 14) + " " + pad(v.summary, 34) + " " + analog_part(v.analog);
        if (v.avail == model::Avail::Pending) out += "  (server pending)";
        out += "\n";
    }
    return out;
}

std::string root_text(bool all) {
    std::string out =
        "orik-wiki \xE2\x80\x94 the Orik Ravu CLI\n"
        "one wiki: pages, packages, releases, PRs, issues, discovery, admin\n"
        "\n"
        "USAGE\n"
        "  orik-wiki <pillar> <verb> [args]     run a command\n"
        "  orik-wiki <pillar> --help            list a pillar's verbs\n"
        "  orik-wiki <pillar> <verb> --help     one verb: flags + example\n"
        "  orik-wiki --help --all               the full command tree\n"
        "  orik-wiki --help --json              machine-readable tree\n"
        "\n"
        "PILLARS\n";
    for (const model::Pillar& p : model::pillars()) {
        out += "  " + pad(p.name, 11) + " " + pad(p.summary, 38) + " [" + p.analog + "]\n";
        // The deeper indent nests the verbs under their pillar; without --all the page stops at
        // one line per pillar.
        if (all) out += verb_lines(p.verbs, "      ");
    }
    out += "\nMETA\n";
    // The loop binds to a member of the temporary Pillar, which keeps the whole temporary alive
    // until the loop ends. Reaching the verbs through a function that returns a reference would
    // not reliably do so.
    for (const model::Verb& v : model::meta().verbs)
        out += "  " + pad(v.name, 11) + " " + pad(v.summary, 38) + " " + analog_part(v.analog) + "\n";
    out += "\nRun `orik-wiki <pillar> --help` to go a level deeper.\n";
    return out;
}

std::optional<model::Pillar> find_pillar(const std::string& name) {
    // pillars() returns a fresh vector by value, so moving the match out of it leaves no shared
    // model data damaged.
    for (model::Pillar& p : model::pillars())
        if (p.name == name) return std::move(p);
    return std::nullopt;
}

bool contains(const std::vector<std::string>& names, const std::string& word) {
    return std::find(names.begin(), names.end(), word) != names.end();
}

// Edit distance counting insertions, deletions and substitutions of characters.
std::size_t levenshtein(const std::u32string& a, const std::u32string& b) {
    // One row of the usual table is enough: before round i, row[j] holds the distance from the
    // first i-1 characters of a to the first j of b. The initial row is the cost of inserting j
    // characters into an empty string.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // Saves the previous round's value before it is overwritten, because the next column
            // needs it as its diagonal. From "isue" to "issue" the final cell is 1, a single
            // insertion.
            std::size_t above = row[j];
            row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

namespace render {

void root(bool all, bool json) {
    if (json) {
        // The JSON page is built the same way with or without --all, as that flag is read just for
        // the text form.
        Json pillars = Json::array();
        for (const model::Pillar& p : model::pillars()) pillars.push_back(model::to_json(p));
        Json page{{"name", "orik-wiki"}, {"pillars", pillars}, {"meta", model::to_json(model::meta())}};
        write(stdout, dump_pretty(page) + "\n");
        return;
    }
    write(stdout, root_text(all));
}

// A name that is not a pillar prints the root page.
void pillar(const std::string& name, bool json) {
    std::optional<model::Pillar> p = find_pillar(name);
    if (!p) return root(false, json);
    if (json) {
        write(stdout, dump_pretty(model::to_json(*p)) + "\n");
        return;
    }
    write(stdout, fmt::format("orik-wiki {} \xE2\x80\x94 {}  [{}]\n\n", p->name, p->summary, p->analog) +
                      verb_lines(p->verbs, "  ") +
                      fmt::format("\nRun `orik-wiki {} <verb> --help` for a verb's flags.\n", p->name));
}

// Written to standard error.
void unknown_command(const std::string& word, const std::optional<std::string>& suggestion, bool json) {
    if (json) {
        // "cmd" is present in both cases, null when there is no suggestion. Both arms are wrapped
        // in Json so that the conditional has one type and nullptr is not used to build a
        // std::string.
        Json hint{{"level", "error"},
                  {"code", "UNKNOWN_COMMAND"},
                  {"message", fmt::format("'{}' is not an orik-wiki command", word)},
                  {"action", "run `orik-wiki --help` for the command tree"},
                  {"cmd", suggestion ? Json(fmt::format("orik-wiki {} --help", *suggestion)) : Json(nullptr)}};
        Json envelope{{"status", "error"},
                      {"data", {{"error", fmt::format("unknown command '{}'", word)}}},
                      {"hints", Json::array({hint})}};
        write(stderr, dump_pretty(envelope) + "\n");
        return;
    }
    std::string text = fmt::format("error: '{}' is not an orik-wiki command\n", word);
    if (suggestion) text += fmt::format("  did you mean `{0}`?  (try `orik-wiki {0} --help`)\n", *suggestion);
    text += "  run `orik-wiki --help` for the command tree\n";
    write(stderr, text);
}

}  // namespace render

// The closest command name to an unknown word, when it is close enough.
std::optional<std::string> suggestion_for(const std::string& word) {
    std::vector<std::string> candidates = pillar_names();
    for (std::string& m : meta_names()) candidates.push_back(std::move(m));
    std::u32string typed = utf8_code_points(word);
    // Points into candidates, which must not grow or be reordered until the result has been copied
    // out.
    const std::string* best = nullptr;
    std::size_t best_distance = 0;
    for (const std::string& c : candidates) {
        std::size_t d = levenshtein(typed, utf8_code_points(c));
        // The strict comparison keeps the earlier candidate on a tie, so pillars win over meta
        // commands.
        if (!best || d < best_distance) {
            best = &c;
            best_distance = d;
        }
    }
    // The allowance grows with the candidate's byte length but is at least 2: a 4-byte name
    // accepts 2 edits, a 10-byte name 5. Beyond that a suggestion would be more misleading than
    // useful.
    if (best && best_distance <= std::max<std::size_t>(2, best->size() / 2)) return *best;
    return std::nullopt;
}

}  // namespace

std::vector<std::string> pillar_names() {
    std::vector<std::string> names;
    for (const model::Pillar& p : model::pillars()) names.push_back(p.name);
    return names;
}

std::vector<std::string> meta_names() {
    std::vector<std::string> names;
    for (const model::Verb& v : model::meta().verbs) names.push_back(v.name);
    return names;
}

std::optional<int> maybe_handle(const std::vector<std::string>& words) {
    // Flags count wherever they stand, so "--json" works before or after the pillar name.
    auto has = [&](const char* w) { return std::find(words.begin(), words.end(), w) != words.end(); };
    bool help = has("--help") || has("-h");
    bool all = has("--all");
    bool json = has("--json");
    std::vector<std::string> positionals;
    for (const std::string& w : words)
        if (w.empty() || w[0] != '-') positionals.push_back(w);

    if (positionals.empty()) {
        // A bare call shows the root page, while flags without --help or -h, such as a lone
        // "--json", belong to the parser.
        if (!words.empty() && !help) return std::nullopt;
        render::root(all, json);
        return 0;
    }
    const std::string& first = positionals[0];
    const std::vector<std::string> pillars = pillar_names();
    // Tested before the meta names, so "help" is answered here even if the model lists it. A
    // second word that is not a pillar falls back to the root page.
    if (first == "help") {
        if (positionals.size() >= 2 && contains(pillars, positionals[1])) render::pillar(positionals[1], json);
        else render::root(all, json);
        return 0;
    }
    if (contains(pillars, first)) {
        // A pillar alone gets its page with or without --help. Anything after it, as in "<pillar>
        // <verb> --help", goes to the parser, which handles single verbs.
        if (positionals.size() > 1) return std::nullopt;
        render::pillar(first, json);
        return 0;
    }
    if (contains(meta_names(), first)) return std::nullopt;
    // "discussion" acts as another name for "issue": alone it shows that page, and with a verb it
    // passes to the parser instead of being reported as unknown.
    if (first == "discussion") {
        if (positionals.size() > 1) return std::nullopt;
        render::pillar("issue", json);
        return 0;
    }
    render::unknown_command(first, suggestion_for(first), json);
    return 2;
}

}  // namespace orik::help
