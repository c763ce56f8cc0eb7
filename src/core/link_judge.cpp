#include "core/link_judge.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "access/link_target.hpp"
#include "access/open_below.hpp"
#include "access/unique_fd.hpp"
#include "util/error.hpp"
#include "util/path_parts.hpp"

namespace orik::core {
namespace {

// A chain of more links than this is a loop, as the system counts it.
constexpr int kMaxLinkHops = 40;

}  // namespace

// Named rather than file-local: LinkJudge::Model holds them.
namespace judged {

enum class Why : std::uint8_t {
    none, absolute, absolute_on_way, climbs_out, past_missing, astray_climb, endless, cannot_follow
};

std::string reason(Why why, int err) {
    switch (why) {
        case Why::none: break;
        case Why::absolute: return "its target is absolute";
        case Why::absolute_on_way: return "a link on its way has an absolute target";
        case Why::climbs_out: return "its target climbs out";
        case Why::past_missing: return "its target goes on past a name where nothing stands";
        case Why::astray_climb: return "its target climbs back out of a name that is no directory";
        case Why::endless: return "its chain of links does not end";
        case Why::cannot_follow: return fmt::format("it cannot be followed: {}", os_error(err));
    }
    return {};
}

struct Dir;

// Where a walk along a target leads: a directory (`at`), a name that is none
// (`at` null: a missing one, or a file), or why it leads out.
struct Lead {
    Dir* at = nullptr;
    bool missing = false;  // `at` null because nothing stands at the name
    Why why = Why::none;
    int err = 0;
    int hops = 0;  // links followed on the way, up to where it ended
};

// What stands at one name of a directory in the tree.
struct Name {
    enum class Is : std::uint8_t { missing, directory, link, other, unreadable };
    Is is = Is::missing;
    Dir* dir = nullptr;                    // a directory's
    const UnpackedEntry* entry = nullptr;  // an archive link's
    std::string disk_target = {};          // a link's of the directory given
    int err = 0;                           // why it could not be looked at
    // A link is followed once; meeting it again while it is followed is a loop.
    enum class State : std::uint8_t { unjudged, following, judged } state = State::unjudged;
    Lead lead = {};

    std::string_view target() const { return entry ? std::string_view(entry->target) : disk_target; }
};

struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using Names = std::unordered_map<std::string, Name, NameHash, std::equal_to<>>;

// A directory of the tree, reached through directories only.
struct Dir {
    Dir* parent = nullptr;  // none at the top
    std::string name;
    bool on_disk = false;  // a real directory of the directory given stands here
    Names archive = {};
    Names disk = {};  // the names looked up on disk so far, missing ones too
};

}  // namespace judged

struct LinkJudge::Model {
    using Dir = judged::Dir;
    using Lead = judged::Lead;
    using Name = judged::Name;
    using Why = judged::Why;

    int target;
    std::string unseen;
    const std::vector<UnpackedEntry>* archive;
    std::deque<Dir> dirs;  // the top first; a deque keeps every Dir where it is
    // The archive's links in the order they were judged: each after the
    // links its way passes, as those are judged first.
    std::vector<const UnpackedEntry*> judged_links;
    // The last directory looked into on disk, still open: most lookups are in
    // it or one below.
    Dir* open_dir = nullptr;
    UniqueFd open_fd;

    Dir& top() { return dirs.front(); }

    Dir& add_dir(Dir* parent, std::string name) {
        Dir& d = dirs.emplace_back();
        d.parent = parent;
        d.name = std::move(name);
        return d;
    }

    // The archive's name at `path`, or none.
    Name* archive_name(std::string_view path) {
        Dir* at = &top();
        for (std::string_view rest = path;;) {
            std::string_view part = next_part(rest);
            auto it = at->archive.find(part);
            if (it == at->archive.end()) return nullptr;
            if (rest.empty()) return &it->second;
            if (it->second.is != Name::Is::directory) return nullptr;
            at = it->second.dir;
        }
    }

    void add_archive_entry(const UnpackedEntry& e) {
        std::size_t slash = e.path.rfind('/');
        Dir* in = &top();
        if (slash != std::string::npos) {
            Name* parent = archive_name(std::string_view(e.path).substr(0, slash));
            if (!parent || parent->is != Name::Is::directory)
                throw Error(fmt::format("archive entry {} comes before its directory", e.path));
            in = parent->dir;
        }
        std::string name = e.path.substr(slash == std::string::npos ? 0 : slash + 1);
        Name n;
        switch (e.kind) {
            case EntryKind::directory:
                n.is = Name::Is::directory;
                n.dir = &add_dir(in, name);
                break;
            case EntryKind::symlink:
                n.is = Name::Is::link;
                n.entry = &e;
                break;
            default: n.is = Name::Is::other;
        }
        in->archive.insert_or_assign(std::move(name), std::move(n));
    }

    // The open directory given stands for `d` on disk; -1 with errno when it
    // cannot be opened.
    int fd_of(Dir& d) {
        if (!d.parent) return target;
        if (&d == open_dir) return open_fd.get();
        if (!d.parent->parent || d.parent == open_dir) {
            UniqueFd fd = open_dir_in(fd_of(*d.parent), d.name.c_str());
            open_fd = std::move(fd);
        } else {
            std::vector<const std::string*> names;
            for (const Dir* p = &d; p->parent; p = p->parent) names.push_back(&p->name);
            std::reverse(names.begin(), names.end());
            open_fd = open_dir_below(target, names);
        }
        open_dir = open_fd ? &d : nullptr;
        return open_fd.get();
    }

    // What the directory given has at `name` in `d`.
    Name look_up(Dir& d, const std::string& name) {
        Name n;
        if (!d.parent && name == unseen) return n;
        int fd = fd_of(d);
        struct stat st{};
        if (fd < 0 || ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (fd < 0 || errno != ENOENT) n = {.is = Name::Is::unreadable, .err = errno};
            return n;
        }
        if (S_ISDIR(st.st_mode)) {
            // The archive's directory of the same name goes into it.
            auto a = d.archive.find(name);
            n.is = Name::Is::directory;
            n.dir = a != d.archive.end() && a->second.is == Name::Is::directory ? a->second.dir : &add_dir(&d, name);
            n.dir->on_disk = true;
        } else if (S_ISLNK(st.st_mode)) {
            std::optional<std::string> target = link_target(fd, name);
            if (!target) return {.is = Name::Is::unreadable, .err = errno};
            n.is = Name::Is::link;
            n.disk_target = std::move(*target);
        } else {
            n.is = Name::Is::other;
        }
        return n;
    }

    // What stands at `name` in `d` once placement is done; none when nothing.
    Name* find(Dir& d, std::string_view name) {
        if (d.on_disk) {
            auto it = d.disk.find(name);
            if (it == d.disk.end()) {
                std::string key(name);
                Name n = look_up(d, key);
                it = d.disk.emplace(std::move(key), std::move(n)).first;
            }
            if (it->second.is != Name::Is::missing) return &it->second;
        }
        auto it = d.archive.find(name);
        return it == d.archive.end() ? nullptr : &it->second;
    }

    // A walk along one link's target, from the directory the link is in.
    struct Frame {
        Name* link;
        std::string_view rest;
        Dir* at;       // none once it went through a name that is no directory
        bool missing;  // and that name a missing one, not a file
        Lead lead;
    };

    // Where the walk of `f` goes on after a link on its way led as `lead`.
    static void join(Frame& f, const Lead& lead) {
        int hops = f.lead.hops + 1 + lead.hops;
        if (hops > kMaxLinkHops) {
            f.lead = {.why = Why::endless, .hops = hops};
        } else if (lead.why != Why::none) {
            Why why = lead.why == Why::absolute ? Why::absolute_on_way : lead.why;
            f.lead = {.why = why, .err = lead.err, .hops = hops};
        } else {
            f.lead.hops = hops;
            f.at = lead.at;
            f.missing = lead.missing;
        }
    }

    void settle(Name& link, const Lead& lead) {
        link.state = Name::State::judged;
        link.lead = lead;
        if (link.entry) judged_links.push_back(link.entry);
    }

    // Starts following `link` from `in`; false when it is judged at once.
    bool start(std::vector<Frame>& walks, Name& link, Dir& in) {
        if (link.target().starts_with('/')) {
            settle(link, {.why = Why::absolute});
            return false;
        }
        link.state = Name::State::following;
        walks.push_back({&link, link.target(), &in, false, {}});
        return true;
    }

    // One part of the walk on top of `walks`. A way that goes on past a
    // missing name is refused: a later archive may put a link there, judged
    // on its own, that takes this way somewhere nobody judged. A way that
    // ends at one leads wherever what stands there later leads, which is
    // judged itself. Past a file a way dangles, as placement replaces no
    // file; climbing back out of one is refused all the same.
    void step(std::vector<Frame>& walks, std::string_view part) {
        Frame& f = walks.back();
        if (part.empty() || part == ".") return;
        if (!f.at && f.missing) {
            f.lead.why = Why::past_missing;
            return;
        }
        if (part == "..") {
            if (!f.at) f.lead.why = Why::astray_climb;
            else if (!f.at->parent) f.lead.why = Why::climbs_out;
            else f.at = f.at->parent;
            return;
        }
        if (!f.at) return;
        Name* n = find(*f.at, part);
        if (!n || n->is == Name::Is::other) {
            f.at = nullptr;
            f.missing = !n;
        } else if (n->is == Name::Is::unreadable) {
            f.lead = {.why = Why::cannot_follow, .err = n->err, .hops = f.lead.hops};
        } else if (n->is == Name::Is::directory) {
            f.at = n->dir;
        } else if (n->state == Name::State::judged) {
            join(f, n->lead);
        } else if (n->state == Name::State::following) {
            f.lead = {.why = Why::endless, .hops = kMaxLinkHops + 1};
        } else if (!start(walks, *n, *f.at)) {
            join(f, n->lead);  // no walk was added: `f` still stands
        }
    }

    // Where `link`, in `in`, leads: each link is followed once, and a link
    // met on the way adds where it leads and its count of links.
    const Lead& follow(Name& link, Dir& in) {
        std::vector<Frame> walks;
        if (link.state == Name::State::judged || !start(walks, link, in)) return link.lead;
        while (!walks.empty()) {
            Frame& f = walks.back();
            if (f.lead.why == Why::none && !f.rest.empty()) {
                step(walks, next_part(f.rest));
                continue;
            }
            Lead lead = f.lead;
            if (lead.why == Why::none) {
                lead.at = f.at;
                lead.missing = f.missing;
            }
            settle(*f.link, lead);
            walks.pop_back();
            if (!walks.empty()) join(walks.back(), lead);
        }
        return link.lead;
    }
};

LinkJudge::LinkJudge(const std::vector<UnpackedEntry>& archive, int target, const std::string& unseen)
    : model_(std::make_unique<Model>()) {
    Model& m = *model_;
    m.archive = &archive;
    m.target = target;
    m.unseen = unseen;
    m.add_dir(nullptr, "").on_disk = target >= 0;
    for (const UnpackedEntry& e : archive) m.add_archive_entry(e);
}

LinkJudge::~LinkJudge() = default;

std::optional<std::string> LinkJudge::leads_out(const std::string& path) {
    using judged::Dir, judged::Lead, judged::Name, judged::Why;
    Model& m = *model_;
    Name* link = m.archive_name(path);
    if (!link || link->is != Name::Is::link) throw Error(fmt::format("the archive holds no link {}", path));
    // Its directories as placement finds them: one of the directory given
    // that is a link or none refuses it.
    Dir* at = &m.top();
    std::string shown;
    for (std::string_view rest = path, part = next_part(rest); !rest.empty(); part = next_part(rest)) {
        shown += (shown.empty() ? "" : "/") + std::string(part);
        Name* n = m.find(*at, part);
        if (n && n->is == Name::Is::unreadable) return judged::reason(Why::cannot_follow, n->err);
        if (n && n->is == Name::Is::link) return shown + " is a link";
        if (!n || n->is != Name::Is::directory) return shown + " is not a directory";
        at = n->dir;
    }
    const Lead& lead = m.follow(*link, *at);
    if (lead.why == Why::none) return std::nullopt;
    // In the archive's tree alone, where a way goes past a name the archive
    // lacks, or back out of its file, is not known: the directory given may
    // have anything there.
    if (m.target < 0 && (lead.why == Why::past_missing || lead.why == Why::astray_climb)) return std::nullopt;
    return judged::reason(lead.why, lead.err);
}

std::vector<std::size_t> LinkJudge::placing_order() const {
    const std::vector<UnpackedEntry>& archive = *model_->archive;
    std::vector<std::size_t> order;
    std::vector<bool> listed(archive.size());
    auto list = [&](std::size_t i) {
        if (!listed[i]) order.push_back(i);
        listed[i] = true;
    };
    for (std::size_t i = 0; i < archive.size(); ++i)
        if (archive[i].kind != EntryKind::symlink) list(i);
    for (const UnpackedEntry* e : model_->judged_links) list(static_cast<std::size_t>(e - archive.data()));
    for (std::size_t i = 0; i < archive.size(); ++i) list(i);
    return order;
}

}  // namespace orik::core
