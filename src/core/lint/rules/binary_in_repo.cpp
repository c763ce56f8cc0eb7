// BINARY_IN_REPO: binaries, archives and installers in the publish tree.
#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/lint/rules/families.hpp"
#include "core/lint/shipped_binaries.hpp"

namespace orik::core::lint::rules {
namespace {

// These limits shorten only the lists of paths; the counts in the message are always the full
// totals.
constexpr std::size_t kListedBinaries = 10;
constexpr std::size_t kListedInstallers = 5;
constexpr std::string_view kBinaryInRepo =
    "BINARY_IN_REPO: {} binary/archive/installer file(s) are about to ship in the install tarball:\n      {}\n    The "
    "tarball is only the install payload (manifest + install scripts + skills). A downloadable binary or installer "
    "-- Windows, macOS, or Linux -- is a RELEASE asset (orik-wiki release upload <ref> <ver> <file> --platform "
    "<windows|macos|linux>), never tarball content; the repo is for source and README images.{}";
constexpr std::string_view kInstallerNote =
    " {} of these are Windows/macOS installers or platform packages ({}) -- those ESPECIALLY do not belong in a "
    "tarball; they are downloads.";

// The smaller of the limit and the size keeps the end iterator inside the vector: with a limit of
// 10 and 3 items, all 3 are joined.
std::string join_first(const std::vector<std::string>& items, std::size_t n, std::string_view separator) {
    return fmt::format("{}", fmt::join(items.begin(), items.begin() + std::min(n, items.size()), separator));
}

}  // namespace

// Gives at most one warning for the whole package, however many files match.
void binary_in_repo(const Context& context, std::vector<Finding>& out) {
    std::vector<std::string> binaries;
    std::vector<std::string> installers;
    for (const std::string& path : context.publish_tree()) {
        std::string extension = path_extension(path);
        if (!is_binary_extension(extension)) continue;
        binaries.push_back(path);
        // Tested only for paths that already count as binaries, so installers are a subset of
        // them. An extension known only to the installer test would never get here; it has to pass
        // is_binary_extension too.
        if (is_installer_extension(extension)) installers.push_back(path);
    }
    if (binaries.empty()) return;
    std::string note;
    if (!installers.empty())
        note = fill(kInstallerNote, {std::to_string(installers.size()), join_first(installers, kListedInstallers, ", ")});
    // With 12 binaries of which 3 are installers, the message says 12, lists the first 10 in tree
    // order and adds a note naming the 3. Without installers the note is empty and its placeholder
    // vanishes from the text.
    out.push_back({fill(kBinaryInRepo, {std::to_string(binaries.size()), join_first(binaries, kListedBinaries, "\n      "), note}),
                   Level::warning});
}

}  // namespace orik::core::lint::rules
