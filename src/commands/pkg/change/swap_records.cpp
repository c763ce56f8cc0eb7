// The records the verbs' swaps keep, and the settle that reads them.
#include "commands/pkg/change/swap_records.hpp"

#include "output.hpp"
#include "util/json_read.hpp"

namespace orik::commands::pkg::change {

namespace {

// The record of `package` in `installed`, or null.
const Json& recorded(const Json& installed, const std::string& package) {
    // Handed out by reference, so the null for an unrecorded package must outlive the call. It
    // also compares equal to the null that change_record writes when there was no earlier entry.
    static const Json none;
    const Json* entry = read::member(installed, package);
    return entry ? *entry : none;
}

// An earlier version's record: an install's [package, version or null], an
// uninstall's {"uninstalled": package}.
SwapVerdict judge_earlier(const Json& installed, const Json& change) {
    if (const std::string* package = read::text_ptr(change, "uninstalled"))
        return read::member(installed, *package) ? SwapVerdict::undo : SwapVerdict::drop;
    // The shape is checked before change[0] and change[1] are read, so a record that is not a pair
    // led by text ends here as dropped.
    if (!change.is_array() || change.size() != 2 || !change[0].is_string()) return SwapVerdict::drop;
    const Json& entry = recorded(installed, change[0].get<std::string>());
    // For example, ["a/b", null] is undone while the state has no entry for a/b and dropped once
    // it has one.
    if (change[1].is_null()) return entry.is_null() ? SwapVerdict::undo : SwapVerdict::drop;
    const std::string* version = read::text_ptr(entry, "version");
    return change[1].is_string() && version && *version == change[1].get<std::string>() ? SwapVerdict::undo
                                                                                         : SwapVerdict::drop;
}

}  // namespace

// {"prefix": identity, "package": name, "before": record or null}
std::string change_record(const std::string& prefix, const std::string& package, const Json* before) {
    // A missing `before` is written as null, not left out, because judge_change drops a record
    // that lacks the member.
    return dump_compact(Json{{"prefix", prefix}, {"package", package}, {"before", before ? *before : Json(nullptr)}});
}

SwapVerdict judge_change(const std::string& prefix, const Json& installed, std::string_view record) {
    Json change = parse_or_discarded(std::string(record));
    const std::string* from = read::text_ptr(change, "prefix");
    if (!from) return judge_earlier(installed, change);
    // Tested before the package is looked up, since `installed` says nothing about a change made
    // for another prefix.
    if (*from != prefix) return SwapVerdict::leave;
    const std::string* package = read::text_ptr(change, "package");
    const Json* before = read::member(change, "before");
    if (!package || !before) return SwapVerdict::drop;
    // The whole entry is compared, not only its version: null against a package still unrecorded
    // is undone, while an entry that differs in any member is dropped.
    return recorded(installed, *package) == *before ? SwapVerdict::undo : SwapVerdict::drop;
}

void settle_swaps(SwapDir& dir, const std::string& prefix, const Json& installed, const EarlierForm& earlier_form) {
    auto judge = [&](std::string_view record) { return judge_change(prefix, installed, record); };
    for (const std::string& said : dir.settle(judge, earlier_form)) output::note("warning: " + said);
}

}  // namespace orik::commands::pkg::change
