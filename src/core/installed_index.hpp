#pragma once
// The installed state (".installed.json") under questions and removals that
// stay cheap when many packages are named at once: each is answered from an
// index built once, and the removals reach the object in one rebuild.
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/json.hpp"

namespace orik::core::state {

class InstalledIndex {
public:
    // Indexes `installed` (anything but an object holds nothing), which must
    // not change until `commit` writes the removals into it.
    explicit InstalledIndex(Json& installed);

    // The entry under `key`, or null when there is none (any longer).
    const Json* find(const std::string& key) const;
    // `name` when it is installed or names an owner ("owner/slug"); else the
    // one installed key whose slug is `name`; else `name`.
    std::string resolve(const std::string& name) const;
    // The keys of the other installed entries whose "dependencies" object
    // names `key`, in the state's order.
    std::vector<std::string> dependents(const std::string& key) const;

    // Takes `key` out, moving the last entry into its slot: the order the
    // state file keeps. Nothing happens when it is absent.
    void remove(const std::string& key);
    // Rebuilds the object with the removals made so far.
    void commit();

private:
    static constexpr std::size_t kGone = static_cast<std::size_t>(-1);

    void build();
    const std::pair<const std::string, Json>& entry_at(std::size_t pos) const;
    std::string_view key_at(std::size_t pos) const { return entry_at(pos).first; }

    Json& installed_;
    // Positions are places in the object as it was read (or last rebuilt).
    std::unordered_map<std::string_view, std::size_t> position_;
    std::vector<std::size_t> order_;  // slot -> position, the current order
    std::vector<std::size_t> slot_;   // position -> slot, kGone once removed
    std::unordered_map<std::string, std::vector<std::size_t>> by_slug_;
    std::unordered_map<std::string, std::vector<std::size_t>> dependents_;
};

}  // namespace orik::core::state
