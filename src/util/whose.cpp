#include "util/whose.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <string_view>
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

namespace {

// `text` as one word of a shell command line: as it is when nothing in it
// means anything to the shell, else in single quotes.
std::string shell_word(std::string_view text) {
    constexpr std::string_view kPlain = "_./+-=:@%,";
    bool plain = !text.empty();
    for (unsigned char c : text) plain = plain && (std::isalnum(c) || kPlain.find(static_cast<char>(c)) != kPlain.npos);
    if (plain) return std::string(text);
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

std::string place_advice(const std::filesystem::path& place, const struct stat& st) {
    const std::string shown = utf8_lossy(place.native());
    const std::string word = shell_word(shown);
    if (!is_users_own(st.st_uid)) {
        // A directory root made in the user's own tree (a `sudo` run that
        // kept HOME) is the user's to take back; another user's is theirs.
        std::string chown = fmt::format("`sudo chown -R {} {}`", ::geteuid(), word);
        if (st.st_uid == 0) return fmt::format("; {} belongs to root: make it yours again with {}", shown, chown);
        return fmt::format("; {} belongs to {}: run as that user, or make it yours with {}", shown,
                           user_name(st.st_uid), chown);
    }
    if ((st.st_mode & S_IWUSR) == 0) return fmt::format("; {} is yours but not writable: `chmod u+w {}`", shown, word);
    return "";
}

std::string refusal_advice(int dir, const std::string& name, const std::filesystem::path& shown) {
    const char* at = name.empty() ? "." : name.c_str();
    struct stat st{};
    if (dir < 0 || ::fstatat(dir, at, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) return "";
    if (::faccessat(dir, at, W_OK | X_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0) return "";
    return place_advice(shown, st);
}

}  // namespace orik
