#include "access/others_entry.hpp"

#include <fmt/format.h>

#include "access/place_error.hpp"
#include "access/refusal.hpp"

namespace orik {

void refuse_others_entry(const std::filesystem::path& shown, const OthersEntry& entry, std::string_view doing) {
    // A link is told as every link of another user's that is not gone
    // through, wherever it stands.
    if (entry.link) {
        Refusal told = entry.link_told ? *entry.link_told : link_refusal(entry.owner, shown, -1);
        told.place = shown;
        throw refused(std::move(told));
    }
    throw refused(Refusal{.what = Refusal::What::theirs,
                          .place = shown,
                          .owner = entry.owner,
                          .because = fmt::format("no {} goes into another user's directory", doing),
                          .remedies = {remedy::run_as_them(), remedy::another_place()}});
}

Refusal others_dir_refusal(uid_t owner, const std::filesystem::path& shown, std::string_view doing) {
    return Refusal{.what = Refusal::What::theirs,
                   .place = shown,
                   .owner = owner,
                   .because = fmt::format("no {} goes into another user's directory", doing),
                   .remedies = {remedy::run_as_them(), remedy::have_them_remove()}};
}

void refuse_others_entry(const HeldPlace& target, std::string_view doing) {
    if (target.others()) refuse_others_entry(target.others()->at, *target.others(), doing);
}

}  // namespace orik
