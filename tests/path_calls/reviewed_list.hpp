#pragma once
// The reviewed list of the calls that reach the file system by a path
// outside the access layer. A line of it:
//
//   <file> | <function> | <call> | <what it reaches> | <reason>: <why it is safe>
//
// keyed by the file, the function the call is written in and the call as
// the checker names it, so an edit elsewhere in the file leaves it alone; a
// line stands for every call of that function with that key. The calls
// made in the access layer's own folder (kLayerDir) are its business.
// Blank lines and lines starting with "#" are left alone.
#include <string>
#include <string_view>
#include <vector>

namespace path_calls {

struct Reason {
    std::string_view word;
    std::string_view meaning;
};

// The reasons a line may give, "unsafe" the one for a call that is not safe
// and is left as it is for now.
const std::vector<Reason>& accepted_reasons();

struct ListedCall {
    int line = 0;
    std::string file, function, call, reaches, reason;
    std::string text;  // the line as written
    bool unsafe() const { return reason.rfind("unsafe:", 0) == 0; }
};

struct ReviewedList {
    std::vector<std::string> header;  // the comment lines above the first entry
    std::vector<ListedCall> calls;
};

// `shown` names the list in problems ("tests/path_calls/path_calls.txt:12: ...").
ReviewedList parse_list(std::string_view text, const std::string& shown, std::vector<std::string>& problems);

// A line for a call the list lacks, ready to paste, with placeholders for
// what it reaches and the reason that the check refuses until a reviewer
// writes them: "? what it reaches", "? named, below, ..., unsafe: why".
inline constexpr const char* kReachesPlaceholder = "? what it reaches";
inline constexpr const char* kReasonPlaceholder = "? ";
std::string draft_line(const std::string& file, const std::string& function, const std::string& call);

std::string list_line(const std::string& file, const std::string& function, const std::string& call,
                      const std::string& reaches, const std::string& reason);

}  // namespace path_calls
