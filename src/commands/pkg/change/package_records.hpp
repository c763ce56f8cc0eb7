#pragma once
// Package records by name, as the installed state and the lock hold them.
#include <string>
#include <unordered_map>

#include "util/json.hpp"

namespace orik::commands::pkg::change {

// The records, with the version each names kept beside them: a lookup in
// the object itself walks all of it. Records change only through put, which
// keeps the two in step.
class Records {
public:
    explicit Records(Json records);

    // The records as read and brought up to date (key order kept); not an
    // object when the file held something else, and then nothing is recorded.
    const Json& json() const { return records_; }
    bool is_object() const { return records_.is_object(); }
    // The record of `name`, or none.
    const Json* find(const std::string& name) const;
    // The text "version" of the record of `name`, or none.
    const std::string* version(const std::string& name) const;
    // Records `record` under `name`, in place of the one there.
    void put(const std::string& name, Json record);
    // The records, leaving none: for the file written at the end of a run.
    Json take();

private:
    Json records_;
    std::unordered_map<std::string, std::string> versions_;
};

}  // namespace orik::commands::pkg::change
