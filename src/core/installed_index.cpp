/*
 * Answers questions about the installed entries by their fixed positions in the object, while
 * removals touch only two tables, order_ and slot_, that are inverses of each other. The maps made
 * by build keep listing removed positions, so lookups skip those whose slot_ is kGone. Only commit
 * changes the object, writing the survivors in the sequence of order_ and then indexing anew.
 */
#include "core/installed_index.hpp"
#include "util/json_read.hpp"

#include <algorithm>

namespace orik::core::state {

InstalledIndex::InstalledIndex(Json& installed) : installed_(installed) { build(); }

void InstalledIndex::build() {
    position_.clear();
    order_.clear();
    by_slug_.clear();
    dependents_.clear();
    if (!installed_.is_object()) return;
    const auto& entries = installed_.get_ref<const Json::object_t&>();
    position_.reserve(entries.size());
    order_.reserve(entries.size());
    for (std::size_t pos = 0; pos < entries.size(); ++pos) {
        const auto& [key, entry] = entry_at(pos);
        position_.emplace(key, pos);
        order_.push_back(pos);
        if (!entry.is_object()) continue;
        if (const std::string* slug = read::text_ptr(entry, "slug")) by_slug_[*slug].push_back(pos);
        auto deps = entry.find("dependencies");
        if (deps != entry.end() && deps->is_object())
            for (auto dep = deps->begin(); dep != deps->end(); ++dep) dependents_[dep.key()].push_back(pos);
    }
    // Until something is removed, slot and position are the same number.
    slot_ = order_;
}

const std::pair<const std::string, Json>& InstalledIndex::entry_at(std::size_t pos) const {
    return *(installed_.get_ref<const Json::object_t&>().begin() + static_cast<std::ptrdiff_t>(pos));
}

const Json* InstalledIndex::find(const std::string& key) const {
    auto it = position_.find(key);
    if (it == position_.end() || slot_[it->second] == kGone) return nullptr;
    // This points into the object itself: it outlasts a remove, but not a commit that rebuilds.
    return &entry_at(it->second).second;
}

std::string InstalledIndex::resolve(const std::string& name) const {
    if (find(name) || name.find('/') != std::string::npos) return name;
    auto it = by_slug_.find(name);
    if (it == by_slug_.end()) return name;
    const std::size_t* only = nullptr;
    for (const std::size_t& pos : it->second) {
        if (slot_[pos] == kGone) continue;
        // A second live entry with this slug makes it ambiguous, so the name comes back unchanged.
        if (only) return name;
        only = &pos;
    }
    return only ? std::string(key_at(*only)) : name;
}

std::vector<std::string> InstalledIndex::dependents(const std::string& key) const {
    auto it = dependents_.find(key);
    if (it == dependents_.end()) return {};
    std::vector<std::size_t> slots;
    for (std::size_t pos : it->second)
        if (slot_[pos] != kGone && key_at(pos) != key) slots.push_back(slot_[pos]);
    // Slots are sorted rather than positions, since a removal may have moved a late entry to an
    // early slot.
    std::sort(slots.begin(), slots.end());
    std::vector<std::string> keys;
    keys.reserve(slots.size());
    for (std::size_t slot : slots) keys.emplace_back(key_at(order_[slot]));
    return keys;
}

void InstalledIndex::remove(const std::string& key) {
    auto it = position_.find(key);
    if (it == position_.end() || slot_[it->second] == kGone) return;
    std::size_t slot = slot_[it->second];
    // Removing position 1 of 0 1 2 3 leaves order_ as 0 3 2 and slot_[3] as 1.
    std::size_t last = order_.back();
    order_[slot] = last;
    slot_[last] = slot;
    order_.pop_back();
    // Written last: when the entry removed is itself the last one, the assignment to slot_[last]
    // above would otherwise bring it back.
    slot_[it->second] = kGone;
}

void InstalledIndex::commit() {
    if (!installed_.is_object()) return;
    auto& entries = installed_.get_ref<Json::object_t&>();
    // Removals only shorten order_, so equal sizes mean there is nothing to write.
    if (order_.size() == entries.size()) return;
    // The keys are const inside the object, so it is built anew.
    Json::object_t kept;
    kept.reserve(order_.size());
    for (std::size_t pos : order_) {
        auto& entry = *(entries.begin() + static_cast<std::ptrdiff_t>(pos));
        kept.emplace_back(entry.first, std::move(entry.second));
    }
    // The keys of position_ view strings owned by the object replaced here, so build must follow
    // at once.
    entries = std::move(kept);
    build();
}

}  // namespace orik::core::state
