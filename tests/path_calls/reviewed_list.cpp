/*
 * Reads the list of reviewed calls into ListedCall entries and writes lines of the same form.
 * parse_list splits each entry line and checks its last two fields, reporting problems without
 * stopping. The table in accepted_reasons feeds the check, the messages and the drafts alike, so a
 * reason added there reaches all three. draft_line fills those two fields with text starting with
 * "?", which placeholder recognises, so a draft left unedited is refused when it is parsed.
 */
#include "path_calls/reviewed_list.hpp"

namespace path_calls {
namespace {

// The spaces belong to the separator, so a "||" inside a call does not split it.
constexpr std::string_view kSeparator = " | ";

std::string field_trimmed(std::string_view text) {
    // Trimming "\r" lets a list with Windows line ends parse the same.
    std::size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string_view::npos) return {};
    std::size_t end = text.find_last_not_of(" \t\r");
    return std::string(text.substr(begin, end - begin + 1));
}

std::vector<std::string> fields_of(std::string_view line) {
    std::vector<std::string> fields;
    for (;;) {
        std::size_t at = line.find(kSeparator);
        // On the last field `at` is npos and substr takes the whole rest, so there is at least one
        // field. An empty one in the middle is kept: "a |  | c" gives "a", "" and "c".
        fields.push_back(field_trimmed(line.substr(0, at)));
        if (at == std::string_view::npos) return fields;
        line.remove_prefix(at + kSeparator.size());
    }
}

std::string reason_words() {
    std::string words;
    for (const Reason& r : accepted_reasons()) words += (words.empty() ? "" : ", ") + std::string(r.word);
    return words;
}

// The empty test comes first because field[0] is read next; a field left blank is treated as one
// not yet reviewed.
bool placeholder(const std::string& field) { return field.empty() || field[0] == '?'; }

// Empty when the reason is one of the accepted ones with a why after it.
std::string reason_problem(const std::string& reason) {
    if (placeholder(reason))
        return "the draft's placeholder stands where a reviewed reason belongs: write one of " + reason_words() +
               ", then \":\" and why";
    std::size_t colon = reason.find(':');
    std::string word = reason.substr(0, colon);
    bool known = false;
    for (const Reason& r : accepted_reasons()) known = known || r.word == word;
    // Without a colon, `word` is the whole reason, so a bare "below" would pass as known; the
    // colon is therefore tested separately.
    if (colon == std::string::npos || !known)
        return "the reason must begin with one of " + reason_words() + ", then \":\" and why";
    // A colon at the very end leaves an empty view here, so "own:" is refused for lacking its why.
    std::string why = field_trimmed(std::string_view(reason).substr(colon + 1));
    if (placeholder(why)) return "say after \"" + word + ":\" why the call is safe, or for unsafe, what is exposed";
    return {};
}

}  // namespace

const std::vector<Reason>& accepted_reasons() {
    // Built once and kept for the whole run, so the returned reference stays valid; the views
    // point at string literals.
    static const std::vector<Reason> reasons = {
        {"named", "the first open of a place the user named on the command line or in the configuration "
                  "(the working directory they run in too)"},
        {"below", "below a held descriptor, one name a step, following no link"},
        {"private", "inside the run's private directory"},
        {"own", "a file of the user's own in a directory only they can change"},
        {"home", "the user's own home directory or PATH"},
        {"system", "a fixed path of the system's that only root can change (/dev/null, /proc/self/...)"},
        {"unsafe", "not safe: another user who may rename entries where it reaches can change what it reaches, "
                   "as the line says; left for now, and said in the README"},
    };
    return reasons;
}

ReviewedList parse_list(std::string_view text, const std::string& shown, std::vector<std::string>& problems) {
    ReviewedList list;
    bool in_header = true;
    int number = 0;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view raw = text.substr(0, end);
        // A last line without a newline consumes all that is left, which ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Blank and comment lines count too, so the number in a problem matches the line in the
        // file.
        ++number;
        std::string line = field_trimmed(raw);
        if (line.empty() || line[0] == '#') {
            // The header keeps the raw line, indentation included; comments after the first entry
            // are not stored.
            if (in_header) list.header.emplace_back(raw);
            continue;
        }
        in_header = false;
        std::string where = shown + ":" + std::to_string(number) + ": ";
        std::vector<std::string> fields = fields_of(line);
        // The line was trimmed beforehand, so one ending in an empty fifth field loses its last
        // separator's space and is counted as four fields.
        if (fields.size() != 5) {
            problems.push_back(where +
                               "a line has five fields: file | function | call | what it reaches | reason: why");
            continue;
        }
        ListedCall call{number, fields[0], fields[1], fields[2], fields[3], fields[4], line};
        if (placeholder(call.reaches))
            problems.push_back(where + "the draft's placeholder stands where what the call reaches belongs: say it");
        if (std::string problem = reason_problem(call.reason); !problem.empty()) problems.push_back(where + problem);
        // An entry with a placeholder or a bad reason is still kept, whereas a line with the wrong
        // number of fields is dropped.
        list.calls.push_back(std::move(call));
    }
    return list;
}

std::string draft_line(const std::string& file, const std::string& function, const std::string& call) {
    return list_line(file, function, call, kReachesPlaceholder, std::string(kReasonPlaceholder) + reason_words() +
                                                                    ": why");
}

std::string list_line(const std::string& file, const std::string& function, const std::string& call,
                      const std::string& reaches, const std::string& reason) {
    // Shares the separator with fields_of, so the fields passed in must not contain " | "
    // themselves, or the line would split into more than five.
    std::string sep(kSeparator);
    return file + sep + function + sep + call + sep + reaches + sep + reason;
}

}  // namespace path_calls
