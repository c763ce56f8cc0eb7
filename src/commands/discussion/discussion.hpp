/*
 * Holds the parsed form of the issue verbs as plain structs gathered in one variant, with the
 * tables that turn a category or status into its wire word. define() hands back a function that
 * yields the variant, and run() takes the variant and carries it out. An empty optional means the
 * value was not given, which the verbs treat differently from an empty string.
 */
#pragma once
// `issue` (also answering to `discussion`): a page's issue tracker. Issues are
// numbered per page; every verb that names one first turns its reference into
// the registry's global id.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace CLI {
class App;
}

namespace orik {
class RavuClient;
}

namespace orik::commands::discussion {

// Each word is both the command-line spelling and the wire value.
enum class DiscussionCategory { BugReport, FeatureRequest, QAndA, General, ShowAndTell };
enum class DiscussionStatus { Open, Closed };

// A new category needs a row here and a larger count. Without the row the code still compiles, and
// wire_name gives an empty string for it.
inline constexpr std::array<std::pair<DiscussionCategory, const char*>, 5> CATEGORY_WORDS = {{
    {DiscussionCategory::BugReport, "bug-report"},
    {DiscussionCategory::FeatureRequest, "feature-request"},
    {DiscussionCategory::QAndA, "q-and-a"},
    {DiscussionCategory::General, "general"},
    {DiscussionCategory::ShowAndTell, "show-and-tell"},
}};
inline constexpr std::array<std::pair<DiscussionStatus, const char*>, 2> STATUS_WORDS = {{
    {DiscussionStatus::Open, "open"},
    {DiscussionStatus::Closed, "closed"},
}};

// Walks the table in order and returns the first match: Closed passes the "open" row and yields
// "closed".
template <class E, std::size_t N>
std::string wire_name(E value, const std::array<std::pair<E, const char*>, N>& words) {
    for (const auto& [v, word] : words)
        if (v == value) return word;
    // Reached only for a value that has no row.
    return {};
}
inline std::string wire_name(DiscussionCategory c) { return wire_name(c, CATEGORY_WORDS); }
inline std::string wire_name(DiscussionStatus s) { return wire_name(s, STATUS_WORDS); }

struct Create {
    std::string reference;
    std::string title;
    std::optional<std::string> body;
    std::optional<std::string> body_file;
    std::optional<DiscussionCategory> category;
    std::vector<std::string> images;
    std::vector<std::string> files;
};
struct List {
    std::string reference;
    std::optional<DiscussionStatus> status;
    std::optional<DiscussionCategory> category;
};
struct View {
    std::string id;
    // When set, id is read as the page reference: id "a/b" with number "7" names the same issue as
    // id "a/b#7".
    std::optional<std::string> number;
};
struct Comment {
    std::string id;
    std::optional<std::string> body;
    std::optional<std::string> body_file;
    std::optional<std::string> parent_reply_id;
    std::vector<std::string> images;
    std::vector<std::string> files;
    std::optional<std::string> page;
};
struct Answer {
    std::string id;
    std::string reply_id;
};
// Settings left false or empty are kept out of the request, and with none set the verb fails
// instead of sending an empty change.
struct Triage {
    std::string id;
    std::optional<DiscussionStatus> status;
    bool pin = false;
    bool unpin = false;
    bool lock = false;
    bool unlock = false;
    std::vector<std::string> labels;
};
struct Subscribe {
    std::string id;
    // Sends the state "default" instead of "subscribed"; the underscore is needed because default
    // is a keyword.
    bool default_ = false;
};
struct Mute {
    std::string id;
};
struct Close {
    std::string id;
    // Posted as a reply before the status is changed.
    std::optional<std::string> comment;
};
struct Reopen {
    std::string id;
};
struct React {
    std::string id;
    bool remove = false;
    std::optional<std::string> note;
};
struct Edit {
    std::string id;
    std::optional<std::string> body;
    std::optional<std::string> body_file;
    std::vector<std::string> images;
    std::vector<std::string> files;
    // Handed on with the attachments; the issue itself is still found through id.
    std::optional<std::string> page;
};
struct EditComment {
    std::string id;
    std::string reply_id;
    std::optional<std::string> body;
    std::optional<std::string> body_file;
};
struct DeleteComment {
    std::string id;
    std::string reply_id;
};
struct Delete {
    std::string id;
    // Without it the verb stops with an error and sends no DELETE.
    bool confirm = false;
};

using DiscussionCommand = std::variant<Create, List, View, Comment, Answer, Triage, Subscribe, Mute, Close, Reopen,
                                       React, Edit, EditComment, DeleteComment, Delete>;

std::function<DiscussionCommand()> define(CLI::App& group);

void run(const DiscussionCommand& command, RavuClient& client);

}  // namespace orik::commands::discussion
