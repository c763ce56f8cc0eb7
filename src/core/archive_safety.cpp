#include "core/archive_safety.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "access/archive_program.hpp"
#include "access/regular_file.hpp"
#include "util/error.hpp"
#include "util/path_parts.hpp"
#include "util/utf8.hpp"

namespace orik::core::archive_safety {
namespace fs = std::filesystem;
namespace {

// How the verbose listing (in the C locale) introduces a link's target.
constexpr std::string_view kSymlinkArrow = " -> ";
constexpr std::string_view kHardlinkWords = " link to ";
// Type letters of block and character devices and of named pipes: a package
// has no use for them, and unpacked as root a device node would hand out
// access to the hardware or kernel memory it names.
constexpr std::string_view kSpecialTypes = "bcp";
// Unpacked size beyond which an archive is refused: a few megabytes of gzip
// can expand to fill the disk.
constexpr std::uint64_t kMaxUnpackedBytes = std::uint64_t{1} << 30;

// The size column of a verbose listing line ("mode uid/gid size date time
// name"; owners are listed as numbers, so no column holds a space).
std::optional<std::uint64_t> member_size(std::string_view line) {
    std::size_t pos = 0;
    for (int skip = 0; skip < 2; ++skip) {
        pos = line.find_first_not_of(' ', line.find(' ', pos));
        if (pos == std::string_view::npos) return std::nullopt;
    }
    std::size_t end = line.find(' ', pos);
    std::string_view digits = line.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    std::uint64_t size = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
    if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
    return size;
}

std::vector<std::string_view> listing_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The listing cannot tell a separator inside the member's own name from the
// one before the target ("a -> b -> ../x" is the link "a -> b" to "../x"), so
// every text after any occurrence of the separator is a possible target; the
// real one is always among them. Returns the first unsafe candidate.
std::optional<std::string> unsafe_target(std::string_view line, std::string_view separator) {
    for (std::size_t pos = line.find(separator); pos != std::string_view::npos; pos = line.find(separator, pos + 1)) {
        std::string_view candidate = utf8_trim(line.substr(pos + separator.size()));
        if (is_unsafe_archive_path(candidate)) return std::string(candidate);
    }
    return std::nullopt;
}

ProcessResult list_archive(int tarball, const char* mode, bool verbose) {
    ProcessOptions options;
    options.capture_stdout = true;
    options.capture_stderr = true;
    options.null_stdin = true;
    options.pass_fd = tarball;
    const std::string file = fmt::format("/proc/self/fd/{}", tarball);
    // The verbose listing is parsed by its words ("link to"), which other
    // locales translate.
    if (!verbose) return run_archive_program({"tar", mode, file}, options);
    options.env = {{"LC_ALL", "C"}};
    return run_archive_program({"tar", "--numeric-owner", std::string("-") + mode, file}, options);
}

}  // namespace

bool is_unsafe_archive_path(std::string_view path) {
    if (path.empty()) return false;
    if (path.find('\0') != std::string_view::npos) return true;
    if (path.front() == '/' || path.front() == '~') return true;
    return std::ranges::any_of(PathParts(path), [](std::string_view part) { return part == ".."; });
}

std::vector<std::string> listing_problems(std::string_view names, std::string_view verbose) {
    std::vector<std::string> problems;
    std::string names_text = utf8_lossy(names);
    for (std::string_view line : listing_lines(names_text)) {
        std::string_view name = line;
        if (name.size() >= 2 && name.substr(0, 2) == "./") name.remove_prefix(2);
        if (is_unsafe_archive_path(name)) problems.push_back(fmt::format("member escapes package dir: {}", line));
    }

    std::string verbose_text = utf8_lossy(verbose);
    std::uint64_t total = 0;
    for (std::string_view line : listing_lines(verbose_text)) {
        if (kSpecialTypes.find(line.front()) != std::string_view::npos) {
            problems.push_back(fmt::format("special file (device or pipe) in package: {}", line));
            continue;
        }
        // A size that cannot be read counts as too large rather than as nothing.
        std::uint64_t size = member_size(line).value_or(UINT64_MAX);
        total = size > UINT64_MAX - total ? UINT64_MAX : total + size;
        std::optional<std::string> target;
        const char* kind = nullptr;
        if (line.front() == 'l') {
            kind = "symlink";
            target = unsafe_target(line, kSymlinkArrow);
        } else if (line.front() == 'h') {
            // Hard links list as "name link to target"; their targets are
            // checked as strictly as symbolic ones.
            kind = "hardlink";
            target = unsafe_target(line, kSymlinkArrow);
            if (!target) target = unsafe_target(line, kHardlinkWords);
        }
        if (target) problems.push_back(fmt::format("{} target escapes package dir: {}", kind, *target));
    }
    if (total > kMaxUnpackedBytes) {
        std::string amount = total == UINT64_MAX ? "an unreadable number of" : std::to_string(total);
        problems.insert(problems.begin(),
                        fmt::format("members add up to {} bytes unpacked, more than the limit of 1 GiB", amount));
    }
    return problems;
}

void assert_safe_archive(const fs::path& tarball) {
    std::optional<RegularFile> file = RegularFile::try_open(tarball);
    if (!file) bail("cannot inspect tarball {}", tarball.string());
    assert_safe_archive(file->fd(), tarball);
}

void assert_safe_archive(int tarball, const fs::path& shown) {
    const std::string cannot = fmt::format("cannot inspect tarball {}", shown.string());
    // A tar that cannot be started is named with why, under the same
    // context: nothing is known of the tarball then, and the system's error
    // alone would read as the tarball's.
    ProcessResult names = with_context(cannot, [&] { return list_archive(tarball, "tzf", false); });
    if (!names.success()) throw Error(cannot);
    // Without the verbose listing no link, size or device is checked.
    ProcessResult verbose = with_context(cannot, [&] { return list_archive(tarball, "tzvf", true); });
    std::vector<std::string> problems = listing_problems(names.out, verbose.out);
    if (problems.empty()) return;
    if (problems.size() > kProblemsShown) problems.resize(kProblemsShown);
    bail("refusing to install unsafe tarball (path traversal / escaping link):\n  {}", fmt::join(problems, "\n  "));
}

}  // namespace orik::core::archive_safety
