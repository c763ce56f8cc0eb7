#include "util/whose.hpp"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include <fmt/format.h>

#include "util/utf8.hpp"

namespace orik {

std::string user_name(uid_t uid) {
    if (uid == 0) return "root";
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buf.data(), buf.size(), &found) == 0 && found && found->pw_name) {
        std::string name = found->pw_name;
        bool plain = !name.empty() && utf8_valid(name);
        for (unsigned char c : name) plain = plain && c >= 0x20 && c != 0x7f;
        if (plain) return fmt::format("{} (uid {})", name, uid);
    }
    return fmt::format("uid {}", uid);
}

bool is_users_own(uid_t uid) { return uid == ::geteuid(); }

}  // namespace orik
