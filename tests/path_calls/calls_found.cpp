/*
 * Finds places in a scanned C++ file where a path is handed to the system, to std::filesystem or
 * to the program's own file layer, and writes each as a short text with its line and function. It
 * matches tokens and does not parse, so spelling and neighbouring tokens decide. A first pass
 * gathers the variables that hold marked classes and the aliases of std::filesystem; a second
 * sorts names by their qualifier and hands them to the matching recorder. The recorders append to
 * one list, which follows the order of the tokens.
 */
#include "path_calls/calls_found.hpp"

#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "path_calls/names.hpp"

namespace path_calls {
namespace {

using Names = std::set<std::string_view>;

// The system's calls that take a path.
const Names kSystemCalls = {
    "open", "open64", "creat", "stat", "stat64", "lstat", "lstat64", "access", "euidaccess", "eaccess",
    "chmod", "lchmod", "chown", "lchown", "rename", "unlink", "remove", "mkdir", "mkfifo", "mknod",
    "rmdir", "symlink", "link", "readlink", "realpath", "truncate", "truncate64", "chdir", "chroot",
    "fopen", "fopen64", "freopen", "opendir", "scandir", "statfs", "statvfs", "utime", "utimes",
    "lutimes", "setxattr", "getxattr", "lsetxattr", "lgetxattr", "listxattr", "removexattr", "mkstemp",
    "mkostemp", "mkdtemp", "mktemp", "tmpnam", "tempnam", "execv", "execve", "execvp", "execvpe",
    "execl", "execle", "execlp", "posix_spawn", "posix_spawnp", "popen", "system", "dlopen",
};
// Those that take a directory first: a path only with AT_FDCWD or an
// absolute name.
const Names kAtCalls = {
    "openat", "openat2", "fstatat", "newfstatat", "statx", "faccessat", "faccessat2", "fchmodat",
    "fchownat", "mkdirat", "mknodat", "mkfifoat", "unlinkat", "renameat", "renameat2", "linkat",
    "symlinkat", "readlinkat", "utimensat", "futimesat", "name_to_handle_at", "execveat",
};
// The C library's, written std::name.
const Names kStdCalls = {"remove", "rename", "fopen", "freopen", "system", "tmpnam"};
// These are matched after fs:: and also bare, because argument-dependent lookup lets `exists(p)`
// compile without a qualifier when p is a filesystem path.
const Names kFsOperations = {
    "absolute", "canonical", "copy", "copy_file", "copy_symlink", "create_directory", "create_directories",
    "create_hard_link", "create_symlink", "create_directory_symlink", "current_path", "equivalent",
    "exists", "file_size", "hard_link_count", "is_block_file", "is_character_file", "is_directory",
    "is_empty", "is_fifo", "is_other", "is_regular_file", "is_socket", "is_symlink", "last_write_time",
    "permissions", "proximate", "read_symlink", "relative", "remove", "remove_all", "rename",
    "resize_file", "space", "status", "symlink_status", "temp_directory_path", "weakly_canonical",
};
// Tests that also take a file status, which reads nothing.
const Names kStatusTests = {
    "exists", "is_block_file", "is_character_file", "is_directory", "is_fifo",
    "is_other", "is_regular_file", "is_socket", "is_symlink",
};
// Recorded when made with arguments; a default-made `directory_iterator` used as the end of a loop
// opens nothing.
const Names kFsClasses = {"directory_iterator", "recursive_directory_iterator", "directory_entry"};
// Matched whatever namespace is written, and recorded even without arguments, since `std::ifstream
// in;` may be opened later by `in.open(p)`, which is not matched as a system call.
const Names kStreams = {"ifstream", "ofstream", "fstream", "filebuf",
                        "basic_ifstream", "basic_ofstream", "basic_fstream", "basic_filebuf"};
// Calls shown with their first two arguments, so `rename(a, b)` keeps both names. Others show one.
const Names kTwoPaths = {"rename", "link", "symlink", "copy", "copy_file", "copy_symlink",
                         "create_hard_link", "create_symlink", "create_directory_symlink", "equivalent"};
// A bare name after these is called, not declared.
const Names kExpressionWords = {"return", "else", "throw", "co_return", "co_yield", "co_await",
                                "case", "do", "not", "and", "or", "new", "delete"};
// Methods that give a descriptor when called on an object, as in `x.get()`; a bare `get()` proves
// nothing.
const Names kDescriptorGetters = {"get", "fd", "release"};
// When one of these is itself an argument and written with a leading ::, its result is a
// descriptor, as in `f(::dup(n))`.
const Names kDescriptorCalls = {"open", "openat", "dup", "dup3", "fcntl"};
// Conversions from a path to text. Their presence marks an element of a program's argument list as
// made from a path.
const Names kToText = {"string", "c_str", "native", "generic_string", "u8string"};

// The kind is checked so that a string literal containing "(" or "open" is not taken for
// punctuation or a name.
bool token_is(const Token& t, std::string_view text) {
    return (t.kind == TokenKind::punct || t.kind == TokenKind::identifier) && t.text == text;
}
bool is_name(const Token& t) { return t.kind == TokenKind::identifier; }
bool has(const Names& names, const std::string& name) { return names.count(name) > 0; }
// The length is compared first; otherwise the unsigned subtraction would wrap for a short name.
bool ends_with(const std::string& s, std::string_view end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// How a name is written: f, ::f, std::f, fs::f, another scope's x::f, or a.f and a->f. The same
// word can be a system call in one form and unrelated in another.
enum class Qualified { bare, global, standard, fs, other, member };

using Range = std::pair<std::size_t, std::size_t>;

// Keeps references to its inputs, which must outlive it. Positions passed between the methods are
// indexes into the file's tokens, and a Range is half-open: its second index is one past the last
// token.
class Finder {
public:
    Finder(const ScannedFile& file, const LayerSurface& surface, const std::set<std::string>& own,
           const std::set<std::string>& int_getters)
        : file_(file), t_(file.tokens), surface_(surface), own_(own), int_getters_(int_getters) {}

    // Run it once per object, because the results are moved out at the end. The first loop's bound
    // covers looks up to i + 3; the alias test reaches i + 5 and so checks for itself.
    std::vector<FoundCall> run() {
        for (std::size_t i = 0; i + 3 < t_.size(); ++i) {
            // holders: std::optional<FileBelow> file;
            if (token_is(t_[i], "<") && surface_.classes.count(t_[i + 1].text) && token_is(t_[i + 2], ">") &&
                is_name(t_[i + 3]))
                holders_[t_[i + 3].text] = t_[i + 1].text;
            // namespace stdfs = std::filesystem;
            if (token_is(t_[i], "namespace") && i + 5 < t_.size() && is_name(t_[i + 1]) && token_is(t_[i + 2], "=") &&
                token_is(t_[i + 3], "std") && token_is(t_[i + 4], "::") && token_is(t_[i + 5], "filesystem"))
                fs_names_.insert(t_[i + 1].text);
        }
        // This has to follow the first pass, since a member variable is often declared below the
        // function that calls emplace on it.
        for (std::size_t i = 0; i < t_.size(); ++i)
            if (is_name(t_[i])) visit(i);
        return std::move(found_);
    }

private:
    // A position past the end gives false, so callers can look ahead without checking the size.
    bool at(std::size_t k, std::string_view text) const { return k < t_.size() && token_is(t_[k], text); }
    void add(std::size_t i, std::string call) { found_.push_back({t_[i].line, file_.function_of(i), std::move(call)}); }
    std::string text(Range r) const { return render(t_, r.first, r.second); }

    // Splits a bracketed list at its own commas, jumping over nested brackets: `f(a, g(b, c))`
    // gives a and g(b, c). It works for ( and { alike, and `open` must be the index of the opening
    // bracket.
    std::vector<Range> arguments(std::size_t open) const {
        std::size_t close = matching(t_, open);
        std::vector<Range> out;
        std::size_t begin = open + 1;
        for (std::size_t k = open + 1; k < close; ++k) {
            if (token_is(t_[k], "(") || token_is(t_[k], "[") || token_is(t_[k], "{")) k = matching(t_, k);
            else if (token_is(t_[k], ",")) out.emplace_back(begin, k), begin = k + 1;
        }
        // Empty brackets give no arguments, whereas a trailing comma, as in `{a,}`, gives a last
        // empty range.
        if (begin < close || !out.empty()) out.emplace_back(begin, close);
        return out;
    }

    // Drops what follows the first `count` arguments, so `open(p, flags)` becomes `open(p)` and a
    // change of flags does not alter the text. Fewer arguments than `count` is fine.
    std::string with_arguments(const std::string& callee, std::size_t open, std::size_t count) const {
        std::vector<Range> args = arguments(open);
        std::string out = callee + "(";
        for (std::size_t n = 0; n < count && n < args.size(); ++n) out += (n ? "," : "") + text(args[n]);
        return out + ")";
    }

    // Looks backwards from the name. `qualifier` is filled in when a name stands before ::, and it
    // holds the nearest one, so a::b::f gives b.
    Qualified qualification(std::size_t i, std::string& qualifier) const {
        if (i == 0) return Qualified::bare;
        if (token_is(t_[i - 1], ".") || token_is(t_[i - 1], "->")) return Qualified::member;
        if (!token_is(t_[i - 1], "::")) return Qualified::bare;
        if (i < 2 || !is_name(t_[i - 2])) return Qualified::global;
        qualifier = t_[i - 2].text;
        if (qualifier == "std") return Qualified::standard;
        if (fs_names_.count(qualifier)) return Qualified::fs;
        // Written in full, the nearest qualifier is just "filesystem", so the std before it is
        // checked as well to rule out another scope of that name.
        if (qualifier == "filesystem" && i >= 4 && token_is(t_[i - 3], "::") && token_is(t_[i - 4], "std"))
            return Qualified::fs;
        return Qualified::other;
    }

    // Whether the bare name at `i`, before "(", is called rather than declared.
    bool called(std::size_t i) const {
        if (i == 0) return true;
        const Token& p = t_[i - 1];
        // Two names in a row, as in `int open(`, read as a type and the function it declares.
        // Words such as return are the exception: `return open(` is a call.
        if (is_name(p)) return has(kExpressionWords, p.text);
        if (token_is(p, ">") || token_is(p, "~")) return false;
        // A * or & may belong to a return type or be an operator, so the token before it decides:
        // `char* mktemp(` is a declaration, `= *find(` a call.
        if ((token_is(p, "*") || token_is(p, "&")) && i >= 2) {
            const Token& q = t_[i - 2];
            return !(is_name(q) && !has(kExpressionWords, q.text)) && !token_is(q, ">") && !token_is(q, "::");
        }
        return true;
    }

    // Goes by spelling alone: fd, dir_fd and fd_ pass, and so does AT_FDCWD.
    static bool descriptor_name(const std::string& n) {
        return n == "AT_FDCWD" || n == "fd" || ends_with(n, "_fd") || ends_with(n, "fd_");
    }

    // Tries the argument's spelling, then its declaration, then the call that makes it. False
    // means just that nothing shows a descriptor, so in doubt the caller goes on treating the
    // argument as a path.
    bool plainly_descriptor(Range r) const {
        auto [b, e] = r;
        if (e > b && is_name(t_[e - 1]) && descriptor_name(t_[e - 1].text)) return true;  // fd, opened.fd, dir_fd_
        if (e - b == 1 && is_name(t_[b])) {
            const std::string& n = t_[b].text;
            // Declared so in the same function: a name is a path in one
            // function and a descriptor in the next.
            for (std::size_t k = 1; k < b; ++k)
                if (t_[k].text == n && is_name(t_[k]) && (t_[k - 1].text == "int" || t_[k - 1].text == "UniqueFd") &&
                    file_.enclosing[k] == file_.enclosing[b])
                    return true;
            return false;
        }
        // In `x.get()` the getter is the third token from the end and the dot the fourth. A name
        // such as fd is enough without an object, while get, release and the names in int_getters_
        // need one.
        if (e - b >= 3 && token_is(t_[e - 1], ")") && token_is(t_[e - 2], "(")) {  // fd(), x.get(), x->fd()
            const std::string& getter = t_[e - 3].text;
            bool member = e - b >= 4 && (token_is(t_[e - 4], ".") || token_is(t_[e - 4], "->"));
            bool gives_fd = has(kDescriptorGetters, getter) || int_getters_.count(getter);
            if (descriptor_name(getter) || (member && gives_fd)) return true;
        }
        return e - b >= 2 && token_is(t_[b], "::") && has(kDescriptorCalls, t_[b + 1].text);
    }

    // The order of the tests matters. AT_FDCWD is an argument and not a callee, so it goes first;
    // members follow, so that `file.open(` is not taken for the system's open.
    void visit(std::size_t i) {
        const std::string& name = t_[i].text;
        if (name == "AT_FDCWD") return at_fdcwd(i);
        std::string qualifier;
        Qualified q = qualification(i, qualifier);
        if (q == Qualified::member) return member(i);
        if (has(kStreams, name)) return constructed(i, "std::" + name, true);
        if (has(kFsClasses, name) && (q == Qualified::fs || q == Qualified::bare))
            return constructed(i, "fs::" + name, false);
        if (surface_.classes.count(name) && (q == Qualified::bare || qualifier == "orik"))
            return constructed(i, name, false);
        // Type names had to be handled above this point, because a variable name may stand between
        // the type and its bracket, as in `C x(a)`. What is left counts only as a call.
        if (!at(i + 1, "(")) return;
        // The layer's functions are looked up before the system's names, so one that shares a name
        // with a system call is judged by the layer's rules.
        bool layer_call = q == Qualified::global || (q == Qualified::other && qualifier == "orik") ||
                          (q == Qualified::bare && called(i));
        if (layer_call && surface_.functions.count(name)) return entry(i, name);
        if (layer_call && surface_.program_starters.count(name)) return program(i, name);
        if (q == Qualified::other && surface_.static_members.count(qualifier + "::" + name))
            return entry(i, qualifier + "::" + name);
        std::size_t paths = has(kTwoPaths, name) ? 2 : 1;
        // A name in own_ is skipped when bare, since it then means that function; written with ::
        // it is still matched as the system's.
        bool bare = q == Qualified::bare && called(i) && !own_.count(name);
        if (name == "remove" && arguments(i + 1).size() > 2) return;  // the algorithm, not the file's removal
        if ((q == Qualified::global || bare) && has(kSystemCalls, name))
            add(i, with_arguments((bare ? "" : "::") + name, i + 1, paths));
        else if ((q == Qualified::global || bare) && has(kAtCalls, name))
            absolute_at(i, (bare ? "" : "::") + name);
        else if (q == Qualified::standard && has(kStdCalls, name))
            add(i, with_arguments("std::" + name, i + 1, paths));
        else if ((q == Qualified::fs || bare) && has(kFsOperations, name) && !status_test(i))
            add(i, with_arguments((bare ? "" : "fs::") + name, i + 1, paths));
    }

    // `is_directory(st_status)` reads no file, so it is passed over. In `exists(fs::status(p))`
    // the outer call is passed over too, but the inner one is visited by itself and recorded.
    bool status_test(std::size_t i) const {
        if (!has(kStatusTests, t_[i].text)) return false;
        std::vector<Range> args = arguments(i + 1);
        if (args.empty()) return false;
        for (std::size_t k = args[0].first; k < args[0].second; ++k)
            if (is_name(t_[k]) && ends_with(t_[k].text, "status")) return true;
        return false;
    }

    // A type named at `i` and, when it is constructed there with
    // arguments, its first: "C(a)", "C x(a)", "C x{a}", "make_unique<C>(a)".
    // `any`: a mention without arguments counts too (a file stream opens
    // only by a path).
    void constructed(std::size_t i, const std::string& shown, bool any) {
        // A destructor, a class declaration or a friend line names the type without making an
        // object.
        if (i > 0 && (token_is(t_[i - 1], "~") || token_is(t_[i - 1], "class") || token_is(t_[i - 1], "struct") ||
                      token_is(t_[i - 1], "friend")))
            return;
        std::optional<std::size_t> open;
        if (at(i + 1, "(") || at(i + 1, "{")) open = i + 1;
        else if (i + 2 < t_.size() && is_name(t_[i + 1]) && (at(i + 2, "(") || at(i + 2, "{"))) open = i + 2;
        else if (i > 0 && token_is(t_[i - 1], "<") && at(i + 1, ">") && at(i + 2, "(")) open = i + 2;
        // No bracket and an empty bracket end up the same, so `C x;` and `C x{}` are both treated
        // as made without arguments.
        std::vector<Range> args = open ? arguments(*open) : std::vector<Range>{};
        if (args.empty()) {
            if (any) add(i, shown);
            return;
        }
        // A stream is recorded whatever its argument is; other types must first pass as made from
        // a path.
        if (any || constructs_from_a_path(shown, args)) add(i, shown + "(" + text(args[0]) + ")");
    }

    // Whether a marked class made with `args` is made by its constructor
    // given a path: not by one given a descriptor, nor as a copy of one that
    // a function of its own class made ("RegularFile(RegularFile::open(fd))").
    bool constructs_from_a_path(const std::string& kind, const std::vector<Range>& args) const {
        if (args.empty() || plainly_descriptor(args[0]) || !surface_.takes(kind, args.size())) return false;
        // Compares the argument's first two tokens with the class name and ::. The second look
        // stays in range, because at least the closing bracket follows the argument.
        return !(token_is(t_[args[0].first], kind) && token_is(t_[args[0].first + 1], "::"));
    }

    // `shown` is both the text printed and the key given to takes(), so a static member has to
    // arrive as Class::name.
    void entry(std::size_t i, const std::string& shown) {
        std::vector<Range> args = arguments(i + 1);
        if ((!args.empty() && plainly_descriptor(args[0])) || !surface_.takes(shown, args.size())) return;
        add(i, with_arguments(shown, i + 1, 1));
    }

    // "x.cwd = p", "x.cwd.emplace(p)", "{.cwd = p}"; "holder.emplace(a)".
    void member(std::size_t i) {
        const std::string& name = t_[i].text;
        // The type of x in `x.cwd` is not known here, so only the field's last part is compared.
        // If several classes have a field of that name, the loop records it for each one.
        for (const std::string& field : surface_.data_members) {
            if (last_part(field) != name) continue;
            if (at(i + 1, "=")) add(i, field + "=" + text({i + 2, expression_end(i + 2)}));
            else if (at(i + 1, ".") && at(i + 2, "emplace") && at(i + 3, "("))
                add(i, field + "=" + text({i + 4, matching(t_, i + 3)}));
        }
        // The holder's name is two tokens back, before the dot or arrow. With
        // `std::optional<FileBelow> file`, `file.emplace(a)` is judged and shown as FileBelow(a).
        if ((name == "emplace" || name == "emplace_back") && at(i + 1, "(") && i >= 2 &&
            holders_.count(t_[i - 2].text)) {
            const std::string& kind = holders_.at(t_[i - 2].text);
            std::vector<Range> args = arguments(i + 1);
            if (constructs_from_a_path(kind, args)) add(i, kind + "(" + text(args[0]) + ")");
        }
    }

    // Stops at the first separator or closing bracket outside nested ones, so in `x.cwd = join(a,
    // b);` the inner comma is skipped and the end is the semicolon. Without an end it returns the
    // token count.
    std::size_t expression_end(std::size_t k) const {
        for (; k < t_.size(); ++k) {
            if (token_is(t_[k], "(") || token_is(t_[k], "[") || token_is(t_[k], "{")) k = matching(t_, k);
            else if (token_is(t_[k], ";") || token_is(t_[k], ",") || token_is(t_[k], ")") || token_is(t_[k], "}") ||
                     token_is(t_[k], "]"))
                return k;
        }
        return k;
    }

    // The call AT_FDCWD is passed to, with the name that follows it.
    void at_fdcwd(std::size_t i) {
        // Walks back to the bracket that encloses AT_FDCWD. In `f(g(a), AT_FDCWD, p)` the ) after
        // a raises depth to 1, g's ( brings it back to 0, and f's ( is then the one sought, giving
        // `f(AT_FDCWD,p)`.
        int depth = 0;
        for (std::size_t k = i; k-- > 0;) {
            if (token_is(t_[k], ")") || token_is(t_[k], "]") || token_is(t_[k], "}")) ++depth;
            else if (token_is(t_[k], "(") || token_is(t_[k], "[") || token_is(t_[k], "{")) {
                if (depth-- > 0) continue;
                // Inside braces, or parentheses with no name before them, there is no callee to
                // show, so the plain record at the end is used.
                if (!token_is(t_[k], "(") || k == 0 || !is_name(t_[k - 1])) break;
                std::string callee = t_[k - 1].text;
                if (k >= 2 && token_is(t_[k - 2], "::")) {
                    // In `return ::openat(` the word before :: is not a scope, so the callee stays
                    // ::openat.
                    bool qualified = k >= 3 && is_name(t_[k - 3]) && !has(kExpressionWords, t_[k - 3].text);
                    callee = (qualified ? t_[k - 3].text : "") + "::" + callee;
                }
                std::vector<Range> args = arguments(k);
                for (std::size_t n = 0; n < args.size(); ++n) {
                    if (i < args[n].first || args[n].second <= i) continue;
                    std::string name = n + 1 < args.size() ? "," + text(args[n + 1]) : "";
                    return add(i, callee + "(AT_FDCWD" + name + ")");
                }
                break;
            }
        }
        // A use outside a call is still recorded, since a variable may carry the value to one.
        add(i, "AT_FDCWD");
    }

    // An absolute name makes the system ignore the directory descriptor, so such a call is a path
    // call after all. Only a lone string literal starting with / is recognised; a variable, or a
    // relative literal, adds nothing here.
    void absolute_at(std::size_t i, const std::string& shown) {
        std::vector<Range> args = arguments(i + 1);
        if (args.size() < 2 || args[1].second - args[1].first != 1) return;
        const Token& name = t_[args[1].first];
        if (name.kind == TokenKind::string && name.text.rfind('/', 0) == 0) add(i, with_arguments(shown, i + 1, 2));
    }

    // A child program: what it runs (the first argument as written, or the
    // first element of a braced list) and every element of its arguments
    // made from a path, wherever the function builds them.
    void program(std::size_t i, const std::string& name) {
        std::vector<Range> args = arguments(i + 1);
        if (args.empty()) return add(i, name);
        Range first = args[0];
        std::string shown = text(first);
        std::vector<std::string> paths;
        // With a braced list the elements are at hand: the first is shown as the program, and all
        // of them, the first included, are searched for paths.
        if (token_is(t_[first.first], "{")) {
            std::vector<Range> elements = arguments(first.first);
            shown = elements.empty() ? "" : text(elements[0]);
            collect_paths(elements, 0, paths);
        } else if (first.second - first.first == 1 && is_name(t_[first.first])) {
            // With a named list, its other mentions in the same function are searched, both before
            // and after the call: initialiser, assignment, push_back, emplace_back and insert. For
            // insert the search starts at the second argument, because the first is a position.
            const std::string& list = t_[first.first].text;
            for (std::size_t k = 0; k + 3 < t_.size(); ++k) {
                if (k == first.first || t_[k].text != list || !is_name(t_[k]) ||
                    file_.enclosing[k] != file_.enclosing[i])
                    continue;
                if (at(k + 1, "{")) collect_paths(arguments(k + 1), 0, paths);
                else if (at(k + 1, "=") && at(k + 2, "{")) collect_paths(arguments(k + 2), 0, paths);
                else if (at(k + 1, ".") && (at(k + 2, "push_back") || at(k + 2, "emplace_back")) && at(k + 3, "("))
                    collect_paths(arguments(k + 3), 0, paths);
                else if (at(k + 1, ".") && at(k + 2, "insert") && at(k + 3, "("))
                    collect_paths(arguments(k + 3), 1, paths);
            }
        }
        // After `args.push_back(p.string())`, a call run(args) is written as
        // run(args){p.string()}; with no paths found the braces are left out.
        std::string call = name + "(" + shown + ")";
        if (!paths.empty()) {
            call += "{";
            for (std::size_t n = 0; n < paths.size(); ++n) call += (n ? "," : "") + paths[n];
            call += "}";
        }
        add(i, call);
    }

    // Takes the whole element and not just the conversion, so `prefix + p.string()` is kept
    // complete. The break lists an element once even if it converts two paths.
    void collect_paths(const std::vector<Range>& elements, std::size_t from, std::vector<std::string>& paths) const {
        for (std::size_t n = from; n < elements.size(); ++n)
            for (std::size_t k = elements[n].first; k + 2 < elements[n].second; ++k)
                if ((token_is(t_[k], ".") || token_is(t_[k], "->")) && has(kToText, t_[k + 1].text) &&
                    token_is(t_[k + 2], "(")) {
                    paths.push_back(text(elements[n]));
                    break;
                }
    }

    const ScannedFile& file_;
    // Refers to the tokens inside file_, so token positions here and in file_.enclosing agree.
    const std::vector<Token>& t_;
    const LayerSurface& surface_;
    const std::set<std::string>& own_;
    const std::set<std::string>& int_getters_;
    std::map<std::string, std::string> holders_;  // variable -> marked class it holds
    std::set<std::string> fs_names_{"fs"};         // the names std::filesystem goes by
    std::vector<FoundCall> found_;
};

}  // namespace

// Makes a new Finder for the call, so holders and aliases learned from one file do not carry over
// to the next.
std::vector<FoundCall> find_calls(const ScannedFile& file, const LayerSurface& surface,
                                  const std::set<std::string>& own_functions,
                                  const std::set<std::string>& int_getters) {
    return Finder(file, surface, own_functions, int_getters).run();
}

}  // namespace path_calls
