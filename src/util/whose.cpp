#include "util/whose.hpp"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include <fmt/format.h>

#include "util/account_lookup.hpp"
#include "util/utf8.hpp"

namespace orik {

std::string user_name(uid_t uid) {
    if (uid == 0) return "root";
    std::vector<char> buffer;
    passwd entry{};
    passwd* found = nullptr;
    auto find = [&](char* b, std::size_t n) { return ::getpwuid_r(uid, &entry, b, n, &found); };
    if (lookup_with_buffer(buffer, find) == 0 && found && found->pw_name) {
        std::string name = found->pw_name;
        bool plain = !name.empty() && utf8_valid(name);
        // No control of any kind (C1 written as UTF-8 too): the name meets a terminal.
        for (char32_t c : utf8_code_points(name)) plain = plain && c >= 0x20 && (c < 0x7f || c > 0x9f);
        if (plain) return fmt::format("{} (uid {})", name, uid);
    }
    return fmt::format("uid {}", uid);
}

bool is_users_own(uid_t uid) { return uid == ::geteuid(); }

}  // namespace orik
