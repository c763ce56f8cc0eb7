/*
 * Holds the records as JSON beside a hash map of their text versions, filled at construction and
 * updated by each put. A value that is not an object is kept as it came, with the map empty.
 */
#include "commands/pkg/change/package_records.hpp"

#include <utility>

#include "util/json_read.hpp"

namespace orik::commands::pkg::change {

Records::Records(Json records) : records_(std::move(records)) {
    if (!records_.is_object()) return;
    for (const auto& [name, record] : records_.items())
        if (const std::string* v = read::text_ptr(record, "version")) versions_.emplace(name, *v);
}

const Json* Records::find(const std::string& name) const { return read::member(records_, name); }

const std::string* Records::version(const std::string& name) const {
    auto found = versions_.find(name);
    return found == versions_.end() ? nullptr : &found->second;
}

void Records::put(const std::string& name, Json record) {
    if (!records_.is_object()) return;
    // Before the move below, since v points into record. A record without a text version drops the
    // old one.
    if (const std::string* v = read::text_ptr(record, "version")) versions_[name] = *v;
    else versions_.erase(name);
    records_[name] = std::move(record);
}

Json Records::take() {
    versions_.clear();
    return std::exchange(records_, Json(nullptr));
}

}  // namespace orik::commands::pkg::change
