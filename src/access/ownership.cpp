#include "access/ownership.hpp"

#include <fcntl.h>
#include <grp.h>
#include <linux/posix_acl.h>
#include <pwd.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "access/posix_acl.hpp"
#include "access/unique_fd.hpp"
#include "access/resolve_below.hpp"
#include "util/account_lookup.hpp"
#include "util/env.hpp"
#include "util/error.hpp"
#include "util/path_parts.hpp"
#include "util/utf8.hpp"
#include "util/whose.hpp"

namespace orik {
namespace {

constexpr const char* kAccessAcl = "system.posix_acl_access";

// Whether a failure to read an ACL says there is none: the file has none,
// or its file system keeps none.
bool no_acl(int err) { return err == ENODATA || err == ENOTSUP || err == ENOSYS; }

// The bytes of the access ACL of the file open as `fd`: empty where it has
// none, or its file system keeps none; nothing where it could not be read.
std::optional<std::string> access_acl(int fd) {
    // An O_PATH descriptor gives no attributes; its entry in /proc names the
    // very file it holds, whatever has been renamed since.
    const std::string self = fmt::format("/proc/self/fd/{}", fd);
    bool by_proc = false;
    auto get = [&](void* buffer, std::size_t size) {
        if (!by_proc) {
            ssize_t n = ::fgetxattr(fd, kAccessAcl, buffer, size);
            if (n >= 0 || errno != EBADF) return n;
            by_proc = true;
        }
        return ::getxattr(self.c_str(), kAccessAcl, buffer, size);
    };
    std::string bytes(256, '\0');
    // The size asked for may have grown by the time the ACL is read.
    for (int tries = 0; tries < 4; ++tries) {
        ssize_t n = get(bytes.data(), bytes.size());
        if (n >= 0) return bytes.substr(0, static_cast<std::size_t>(n));
        if (errno == ERANGE) n = get(nullptr, 0);
        if (n < 0) return no_acl(errno) ? std::optional<std::string>(std::string()) : std::nullopt;
        bytes.assign(static_cast<std::size_t>(n), '\0');
    }
    return std::nullopt;
}

// Whether an entry of the ACL of a file of the group `group` lets anyone
// but the user running and root write it (the mask permitting).
bool acl_lets_others_write(const std::vector<AclEntry>& entries, gid_t group) {
    for (const AclEntry& e : entries) {
        if ((e.perm & ACL_WRITE) == 0) continue;
        if (e.tag == ACL_USER && e.id != ::geteuid() && e.id != 0) return true;
        if (e.tag == ACL_GROUP_OBJ && !users_private_group(group)) return true;
        if (e.tag == ACL_GROUP && !users_private_group(e.id)) return true;
    }
    return false;
}

// Whether the group class of the file `fd` (whose group write bit is set)
// holds anyone but the user running and root.
bool group_class_holds_others(int fd, const struct stat& st) {
    // Only files and directories carry an ACL.
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return !users_private_group(st.st_gid);
    std::optional<std::string> acl = access_acl(fd);
    if (!acl) return true;
    if (acl->empty()) return !users_private_group(st.st_gid);
    std::optional<std::vector<AclEntry>> entries = parse_posix_acl(*acl);
    return !entries || acl_lets_others_write(*entries, st.st_gid);
}

// Why the group `gid` is not the user's own (see users_private_group), as
// a clause about it; nothing where it is.
std::optional<std::string> judge_group(gid_t gid) {
    if (!in_users_groups(gid)) return std::string("which you are not in");
    const uid_t self = ::geteuid();
    std::vector<char> buffer;
    passwd user{};
    passwd* found_user = nullptr;
    auto find_user = [&](char* b, std::size_t n) { return ::getpwuid_r(self, &user, b, n, &found_user); };
    if (lookup_with_buffer(buffer, find_user) != 0 || !found_user)
        return std::string("which cannot be told to be yours alone, as you have no account entry");

    // Every entry with the id: the first, all getgrgid_r gives, may list
    // nobody while a second one lists another account. Each name listed,
    // with the entry that lists it.
    bool entry = false;
    bool unread = false;
    std::map<std::string, std::string> listed;
    ::setgrent();
    for (;;) {
        group next{};
        group* got = nullptr;
        int err = lookup_with_buffer(buffer, [&](char* b, std::size_t n) { return ::getgrent_r(&next, b, n, &got); });
        if (err != 0 || !got) {
            // The end of the list, or a list that could not be read whole.
            unread = err != 0 && err != ENOENT;
            break;
        }
        if (next.gr_gid != gid) continue;
        entry = true;
        for (char** member = next.gr_mem; member && *member; ++member) listed.try_emplace(*member, next.gr_name);
    }
    ::endgrent();
    if (unread) return std::string("whose members could not be read");
    if (!entry) return std::string("which no group entry names");

    // A listed name is every account of that name, each given the group as
    // it logs in; and accounts whose primary group it is are its members
    // without being listed: every account is looked at.
    std::optional<std::string> others;
    std::set<std::string> found;
    ::setpwent();
    while (!others) {
        passwd account{};
        passwd* next = nullptr;
        int err = lookup_with_buffer(buffer, [&](char* b, std::size_t n) { return ::getpwent_r(&account, b, n, &next); });
        if (err != 0 || !next) {
            if (err != 0 && err != ENOENT) others = "whose members could not be read";
            break;
        }
        const auto member = listed.find(account.pw_name);
        if (member != listed.end()) found.insert(account.pw_name);
        if (account.pw_uid == self) continue;
        if (member != listed.end())
            others = fmt::format("which the group entry {} lists {} in", escape_bytes(member->second),
                                 user_name(account.pw_uid));
        else if (account.pw_gid == gid)
            others = "which is the primary group of " + user_name(account.pw_uid);
    }
    ::endpwent();
    if (others) return others;
    // A name no account has yet goes to whoever is given it.
    for (const auto& [name, in] : listed)
        if (!found.contains(name))
            return fmt::format("which the group entry {} lists {} in, a name no account has yet", escape_bytes(in),
                               escape_bytes(name));
    return std::nullopt;
}

// Why the group `gid` is not the user's own, looked up once a group per
// process: every directory a run judges asks again, and the install path
// asks per package.
const std::optional<std::string>& group_shared(gid_t gid) {
    static std::mutex guard;
    static std::map<gid_t, std::optional<std::string>> judged;
    std::lock_guard<std::mutex> hold(guard);
    auto [at, fresh] = judged.try_emplace(gid);
    if (fresh) at->second = judge_group(gid);
    return at->second;
}

// "rwx", "r-x": the bits of an ACL entry as setfacl writes them.
std::string perm_text(std::uint16_t perm) {
    return {(perm & ACL_READ) ? 'r' : '-', (perm & ACL_WRITE) ? 'w' : '-', (perm & ACL_EXECUTE) ? 'x' : '-'};
}

// The ACL entry `e` as setfacl writes it: "u:2001:rwx", "g::r-x".
std::string entry_text(const AclEntry& e) {
    const char* tag = e.tag == ACL_USER || e.tag == ACL_USER_OBJ ? "u" : e.tag == ACL_MASK ? "m" : "g";
    const bool named = e.tag == ACL_USER || e.tag == ACL_GROUP;
    return fmt::format("{}:{}:{}", tag, named ? std::to_string(e.id) : "", perm_text(e.perm));
}

// What the group class of a file of the group `gid` lets write it, where
// that group is not the user's own.
std::optional<OthersWrite> group_writes(gid_t gid) {
    const std::optional<std::string>& why = group_shared(gid);
    if (!why) return std::nullopt;
    return OthersWrite{fmt::format("its group {} may write it, {}", group_name(gid), *why), {"chmod", "g-w"}};
}

}  // namespace

bool is_users_own(const struct stat& st) { return is_users_own(st.st_uid); }

bool users_or_roots(const struct stat& st) { return is_users_own(st) || st.st_uid == 0; }

bool in_users_groups(gid_t gid) {
    if (gid == ::getegid()) return true;
    int n = ::getgroups(0, nullptr);
    if (n <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(n));
    n = ::getgroups(n, groups.data());
    for (int i = 0; i < n; ++i)
        if (groups[static_cast<std::size_t>(i)] == gid) return true;
    return false;
}

bool users_private_group(gid_t gid) { return !group_shared(gid); }

mode_t others_write_bits(int fd, const struct stat& st) {
    mode_t bits = st.st_mode & S_IWOTH;
    // Without the group write bit, neither the group nor anyone an ACL names
    // may write: the bit is the ACL's mask.
    if ((st.st_mode & S_IWGRP) != 0 && group_class_holds_others(fd, st)) bits |= S_IWGRP;
    return bits;
}

bool others_may_write(int fd, const struct stat& st) { return others_write_bits(fd, st) != 0; }

std::optional<OthersWrite> others_write(int fd, const struct stat& st) {
    if (st.st_mode & S_IWOTH) return OthersWrite{"anyone may write it", {"chmod", "o-w"}};
    if ((st.st_mode & S_IWGRP) == 0) return std::nullopt;
    // As group_class_holds_others judges it, saying what it found.
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return group_writes(st.st_gid);
    std::optional<std::string> acl = access_acl(fd);
    if (acl && acl->empty()) return group_writes(st.st_gid);
    std::optional<std::vector<AclEntry>> entries = acl ? parse_posix_acl(*acl) : std::nullopt;
    if (!entries) return OthersWrite{"its ACL could not be read", {}};
    for (const AclEntry& e : *entries) {
        if ((e.perm & ACL_WRITE) == 0) continue;
        if (e.tag == ACL_USER && e.id != ::geteuid() && e.id != 0)
            return OthersWrite{fmt::format("its ACL's entry {} lets {} write it", entry_text(e), user_name(e.id)),
                               {"setfacl", "-x", fmt::format("u:{}", e.id)}};
        if (e.tag == ACL_GROUP_OBJ)
            if (std::optional<OthersWrite> group = group_writes(st.st_gid)) return group;
        if (e.tag == ACL_GROUP)
            if (const std::optional<std::string>& why = group_shared(e.id))
                return OthersWrite{fmt::format("its ACL's entry {} lets the group {} write it, {}", entry_text(e),
                                               group_name(e.id), *why),
                                   {"setfacl", "-x", fmt::format("g:{}", e.id)}};
    }
    return std::nullopt;
}

std::optional<MaskedWrite> masked_write(int fd, const struct stat& st) {
    // The group bits of a file with an ACL are its mask: write, and it hides
    // none.
    if ((st.st_mode & S_IWGRP) != 0 || (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))) return std::nullopt;
    std::optional<std::string> acl = access_acl(fd);
    std::optional<std::vector<AclEntry>> entries = acl && !acl->empty() ? parse_posix_acl(*acl) : std::nullopt;
    if (!entries) return std::nullopt;
    const AclEntry* mask = nullptr;
    for (const AclEntry& e : *entries)
        if (e.tag == ACL_MASK) mask = &e;
    if (!mask) return std::nullopt;
    // The kernel takes the user's own entry where there is one, else every
    // group entry of theirs.
    const auto own = std::find_if(entries->begin(), entries->end(),
                                  [](const AclEntry& e) { return e.tag == ACL_USER && e.id == ::geteuid(); });
    for (const AclEntry& e : *entries) {
        const bool theirs = own != entries->end() ? &e == &*own
                                                  : (e.tag == ACL_GROUP && in_users_groups(e.id)) ||
                                                        (e.tag == ACL_GROUP_OBJ && in_users_groups(st.st_gid));
        if (theirs && (e.perm & ACL_WRITE)) return MaskedWrite{entry_text(e), perm_text(mask->perm)};
    }
    return std::nullopt;
}

bool closed_to_others(int dir) {
    struct stat st{};
    return ::fstat(dir, &st) == 0 && users_or_roots(st) && !others_may_write(dir, st);
}

bool keeps_users_entries(int dir) {
    struct stat st{};
    return ::fstat(dir, &st) == 0 && users_or_roots(st) && ((st.st_mode & S_ISVTX) != 0 || !others_may_write(dir, st));
}

bool others_may_rename(int dir, const struct stat& dir_st, const struct stat& entry) {
    if (!users_or_roots(dir_st)) return true;
    // Under the sticky bit, others may add entries but move only their own.
    if ((dir_st.st_mode & S_ISVTX) != 0 && users_or_roots(entry)) return false;
    return others_may_write(dir, dir_st);
}

std::optional<uid_t> kept_for(const struct stat& dir_st, const struct stat& entry) {
    if ((dir_st.st_mode & S_ISVTX) == 0 || is_users_own(entry)) return std::nullopt;
    return entry.st_uid;
}

// A directory a way goes down, judged: what describes it, and whether
// others may write in it (learned once, as it may read an ACL).
struct WayJudge::Level {
    std::string name;
    UniqueFd fd;  // none for the root, which the caller holds
    struct stat st = {};
    std::optional<bool> others_write = {};
};

WayJudge::WayJudge(int root) : root_(root) {}

WayJudge::~WayJudge() = default;

std::optional<OpenWay> WayJudge::open_to_others(std::string_view path) {
    if (levels_.empty()) {
        Level top;
        if (::fstat(root_, &top.st) != 0) return OpenWay{.error = errno};
        levels_.push_back(std::move(top));
    }
    std::vector<std::string_view> names;
    for (std::string_view name : PathParts(path))
        if (!name.empty()) names.push_back(name);
    // The directories this path shares with the last one stand judged.
    std::size_t shared = 0;
    while (shared + 1 < names.size() && shared + 1 < levels_.size() && levels_[shared + 1].name == names[shared])
        ++shared;
    levels_.resize(shared + 1);
    std::string below;
    for (std::size_t i = 0; i < shared; ++i) below += (i ? "/" : "") + std::string(names[i]);
    for (std::size_t i = shared; i < names.size(); ++i) {
        Level& holder = levels_.back();
        const int dir = holder.fd ? holder.fd.get() : root_;
        const std::string step = below.empty() ? std::string(names[i]) : below + "/" + std::string(names[i]);
        // "." and ".." would judge a directory by another's name.
        if (names[i] == "." || names[i] == "..") return OpenWay{.below = step, .st = holder.st, .error = EINVAL};
        // others_may_rename, with what others may write learned once a level:
        // in a directory shut to them, no name needs looking at to be held.
        const bool theirs = !users_or_roots(holder.st);
        if (!theirs && !holder.others_write) holder.others_write = others_may_write(dir, holder.st);
        const bool last = i + 1 == names.size();
        if (last && !theirs && !*holder.others_write) break;
        UniqueFd next = resolve_fd(dir, names[i], {.last = AtLast::kept, .flags = O_PATH});
        struct stat st{};
        if (!next || ::fstat(next.get(), &st) != 0) return OpenWay{.below = step, .st = holder.st, .error = errno};
        const bool sticky = (holder.st.st_mode & S_ISVTX) != 0;
        if (theirs || (*holder.others_write && !(sticky && users_or_roots(st)))) {
            // Under the sticky bit, it is the entry's owner who may move it.
            if (users_or_roots(holder.st) && sticky) return OpenWay{.below = step, .st = st};
            return OpenWay{.below = below, .st = holder.st};
        }
        below = step;
        if (!last) levels_.push_back(Level{.name = std::string(names[i]), .fd = std::move(next), .st = st});
    }
    return std::nullopt;
}

std::optional<OpenWay> way_open_to_others(int root, std::string_view path) {
    return WayJudge(root).open_to_others(path);
}

Likeness likeness_of(int dir, const struct stat& old, int held) {
    if (!S_ISREG(old.st_mode)) return {};
    const unsigned bits = old.st_mode & 07777 & ~static_cast<unsigned>(S_ISUID | S_ISGID);
    if (is_users_own(old)) {
        // The group of a new file is the user's own unless the directory
        // gives its own (set-group-ID); only a group other than the user's
        // can need giving.
        std::optional<gid_t> group;
        if (old.st_gid != ::getegid()) group = old.st_gid;
        return {.owner = std::nullopt, .group = group, .bits = bits};
    }
    struct stat place{}, top{};
    if (::fstat(dir, &place) != 0 || place.st_uid != old.st_uid) return {};
    if (held >= 0 && (::fstat(held, &top) != 0 || top.st_uid != old.st_uid)) return {};
    return {.owner = old.st_uid, .group = old.st_gid, .bits = bits};
}

Likeness likeness_at(int dir, const char* name, int held) {
    struct stat st{};
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? made_likeness(dir) : Likeness{};
    return likeness_of(dir, st, held);
}

bool may_not_give(int err) { return err == EPERM || err == EINVAL; }

void give_owner(int file, const Likeness& kept) {
    if (kept.owner) {
        if (::fchownat(file, "", *kept.owner, kept.group.value_or(static_cast<gid_t>(-1)), AT_EMPTY_PATH) == 0) return;
        if (!may_not_give(errno)) throw_errno(errno);
        // The file stays the user's; the group may still be theirs to give.
    }
    if (!kept.group) return;
    struct stat made{};
    if (::fstat(file, &made) != 0) throw_errno(errno);
    if (made.st_gid == *kept.group) return;
    if (::fchownat(file, "", static_cast<uid_t>(-1), *kept.group, AT_EMPTY_PATH) != 0 && !may_not_give(errno))
        throw_errno(errno);
}

void give_likeness(int file, const Likeness& kept, std::optional<unsigned> mode) {
    // The owner first: a chown may clear the set-id bits given before it.
    give_owner(file, kept);
    if (std::optional<unsigned> bits = mode ? mode : kept.bits)
        if (::fchmod(file, *bits) != 0) throw_errno(errno);
}

Likeness made_likeness(int dir) {
    std::optional<std::filesystem::path> home = home_dir();
    if (!home) return {};
    // The home's owner first: for the user's own home, as nearly always, that
    // is all there is to look at.
    UniqueFd at(::open(home->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat owner{}, place{};
    if (!at || ::fstat(at.get(), &owner) != 0 || is_users_own(owner)) return {};
    if (::fstat(dir, &place) != 0 || !lies_within(dir, at.get())) return {};
    std::optional<gid_t> group;
    if ((place.st_mode & S_ISGID) == 0) group = owner.st_gid;
    return {.owner = owner.st_uid, .group = group, .bits = std::nullopt};
}

void give_made(int made, int dir) {
    try {
        give_owner(made, made_likeness(dir));
    } catch (const Error&) {
        // Kept as it was made: the entry is there and usable all the same.
    }
}

}  // namespace orik
