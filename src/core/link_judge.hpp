#pragma once
// Where an archive's links lead once it is unpacked, judged together in the
// tree as placement will leave it, before any of them is placed.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "access/dir_list.hpp"

namespace orik::core {

// One entry an archive program wrote; `target` is a link's.
struct UnpackedEntry {
    std::string path;
    EntryKind kind = EntryKind::other;
    std::string target = {};
};

// Follows links as the system would, to tell whether one leads out of a
// tree: the archive's entries (paths "/"-joined, each directory listed before
// what it holds) put below a directory that may hold entries of its own.
// There the directory's entries win at every name: placement replaces
// nothing, and puts nothing below a link or a name that is no directory. The
// directory's links are followed like the archive's; it is read only where
// a way leads, never listed whole.
//
// Each link is judged on its own chain, with no share of a budget. A link
// is followed once however many ways pass it, and what it leads to is kept
// with its count of links, so the whole judgement takes time in proportion
// to what the archive holds and what of the directory its links reach.
class LinkJudge {
public:
    // `archive` must outlive the judge. `target` is an open directory, or -1
    // for the archive's own tree alone, before the directory is looked at;
    // `unseen` names an entry at its top that will be gone by the end (the
    // directory the archive was unpacked in), which counts as missing.
    explicit LinkJudge(const std::vector<UnpackedEntry>& archive, int target = -1, const std::string& unseen = {});
    ~LinkJudge();
    LinkJudge(const LinkJudge&) = delete;
    LinkJudge& operator=(const LinkJudge&) = delete;

    // Why the archive's link at `path`, placed, would lead out of the tree,
    // or nothing when it stays inside. It leads out when its target or that
    // of a link met on the way is absolute, climbs above the top, goes on
    // past a name where nothing stands (a link put there later would decide
    // where it goes), climbs back out of a file, or when its chain of links
    // does not end (more than 40 links, as the system counts them). A way
    // that ends at a missing name stays inside: whatever is put there later
    // is judged itself. A directory of `path` that is a link or no directory
    // in the directory given is the reason ("docs is a link"): placement
    // refuses such a link.
    //
    // In the archive's own tree alone, only what leads out there whatever
    // the directory holds at the names the archive lacks is a reason: a way
    // past a missing name or back out of a file is left to a judge that has
    // the directory. Fails when `path` names no link of the archive.
    std::optional<std::string> leads_out(const std::string& path);

    // The archive's entries (positions in `archive`) in an order to place
    // them in: links last, so that a run that stops part way has placed as
    // few as it could, and each link after the links of the archive its way
    // passes, so that none placed goes on past a name still to come. Meant
    // for after every link was judged; links never followed (refused for
    // their directories) come at the end.
    std::vector<std::size_t> placing_order() const;

private:
    struct Model;
    std::unique_ptr<Model> model_;
};

}  // namespace orik::core
