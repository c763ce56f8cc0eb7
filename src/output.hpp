#pragma once
// The result envelope and the printers every command ends with. This is the
// only code that writes envelopes and hint lines.
#include <atomic>
#include <cstdint>
#include <string_view>

#include "hints/hint.hpp"
#include "util/error.hpp"
#include "util/json.hpp"

namespace orik::output {

// Set once at start-up, before parsing; read by every printer.
extern std::atomic<bool> JSON_MODE;

inline bool json_mode() { return JSON_MODE.load(std::memory_order_relaxed); }

// Writes one envelope {"status", "data", "hints"} (JSON mode) or the data and
// hint lines (human mode). Hint lines always go to standard error. The
// commands of the warnings the run gave come after the hints given
// (with_kept_advice).
void print_envelope(std::string_view status, const Json& data, const Hints& hints, bool to_stderr);

// `hints`, then each command a warning of the run advised (advice_kept) that
// none of them gives: but those of the places `covered` names, the refusal
// a run failed with, whose own commands cover them.
Hints with_kept_advice(Hints hints, const Refusal* covered = nullptr);

// Success: the caller's hints, then those the body implies with new codes.
void emit(const Json& data, Hints hints = {});

// Hints for an HTTP error answer: the error map's, then the body's own new codes.
Hints error_hints(std::uint16_t status, const Json& body);

// The data of a failed registry request: {"http_status", "response"}.
Json failure_data(std::uint16_t status, const Json& body);

// A failed registry request: data {"http_status", "response"}; exits 1.
[[noreturn]] void emit_error(std::uint16_t status, const Json& body);

// A failure whose data and hints the caller built; exits 1.
[[noreturn]] void fail(const Json& data, const Hints& hints);

// A failure that reached the top level, with the caller's `more` hints
// after its own (what the failure left behind); exits 1.
[[noreturn]] void print_error_and_exit(const Error& error, const Hints& more = {});

// "unavailable" on standard output with one warn hint; the command then
// returns normally (exit status 0).
void unavailable(const Json& data, Hint hint);

// Ends the process with `status` after flushing what was printed. Never runs
// static destructors, so a still-running usage report cannot trip over them.
[[noreturn]] void exit_process(int status);

// One line for a person on standard error (a progress note, a skipped step),
// its control characters escaped as in hint lines: the registry texts it
// carries can never drive the terminal.
void note(std::string_view line);

// Appends to `base` each hint of `derived` whose code no hint of `base` has.
void append_new_codes(Hints& base, Hints derived);

}  // namespace orik::output
