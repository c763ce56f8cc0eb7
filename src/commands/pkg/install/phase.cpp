// The install phase: every entry installed in order, then the state files
// written once. A run installs what it resolved through it, and `pkg ci`
// replays the lock through it.
#include <algorithm>
#include <exception>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "access/place_error.hpp"
#include "commands/pkg/install/internal.hpp"
#include "core/state.hpp"
#include "output.hpp"
#include "util/json_read.hpp"

namespace orik::commands::pkg::install {
namespace {

using read::member_or_null;
using read::text_or;

// The lock's "resolved" list with, per name, the positions of the elements
// that are objects carrying that "name", in order: a package replaces the
// first element of its name, or is appended, without searching the list.
class ResolvedIndex {
public:
    explicit ResolvedIndex(Json& list) : list_(list) {
        for (std::size_t i = 0; i < list_.size(); ++i) add(list_[i], i);
    }

    void put(const std::string& name, const Json& entry) {
        auto found = at_.find(name);
        if (found == at_.end() || found->second.empty()) {
            list_.push_back(entry);
            add(entry, list_.size() - 1);
            return;
        }
        std::size_t i = found->second.front();
        found->second.erase(found->second.begin());
        list_[i] = entry;
        // The copy may carry another name than the one it was filed under.
        add(entry, i);
    }

private:
    void add(const Json& element, std::size_t i) {
        const std::string* n = read::text_ptr(element, "name");
        if (!n) return;
        std::vector<std::size_t>& positions = at_[*n];
        positions.insert(std::lower_bound(positions.begin(), positions.end(), i), i);
    }

    Json& list_;
    std::unordered_map<std::string, std::vector<std::size_t>> at_;
};

// The outermost message of a failure (with the refusal it was told with,
// where that is all there is).
std::string outermost(const Error& e) { return e.chain().size() <= 1 ? e.text() : e.chain().front(); }

// What a step of the run's own failed with, as the sweep's hint quotes it:
// where the hint names the step (`named`), the innermost message, which
// says why, else the whole. A refusal that is the cause ends it with its
// fact; one that explains a failure is left to the hint's action, which
// gives it whole.
std::string step_cause(const Error& e, bool named) {
    std::string cause = named ? e.root_cause() : e.message();
    if (e.refusal() && e.refusal_is_cause())
        cause += (cause.empty() ? "" : ": ") + refusal_fact(*e.refusal());
    return cause;
}

// Adds the commands a refusal advises to the sweep's hints, each once
// however many packages it stopped.
void add_advised(Hints& hints, const orik::Refusal& refusal) {
    for (Hint& advised : advised_hints(refusal))
        if (std::none_of(hints.begin(), hints.end(), [&](const Hint& h) { return h.cmd == advised.cmd; }))
            hints.push_back(std::move(advised));
}

// The registry's key, a refusal to pin it told as the run's other places
// would be: the first refusal a run meets.
std::optional<core::crypto::RegistryKey> pinned_key(Run& run) {
    try {
        return fetch_registry_key(run.client, run.prefix.pin_file());
    } catch (const Error& e) {
        if (std::optional<orik::Refusal> refusal = run.whole_refusal(e)) throw retold(e, *refusal);
        throw;
    }
}

}  // namespace

Phase install_phase(Run& run, const Json& entries, OnFailure on_failure) {
    run.key = pinned_key(run);
    // Only a run that writes the lock keeps its resolved list and order in step.
    std::optional<ResolvedIndex> resolved_at;
    // The names in the lock's order, so that no package searches all of it.
    std::unordered_set<std::string> ordered;
    if (run.lock) {
        resolved_at.emplace(run.lock->resolved);
        for (const Json& n : run.lock->order)
            if (n.is_string()) ordered.insert(n.get<std::string>());
    }

    Phase phase;
    try {
        for (const Json& entry : entries) {
            bool optional = read::flag(entry, "optional");
            std::string name;
            try {
                try {
                    name = install_one(run, entry);
                } catch (const Error&) {
                    throw;
                } catch (const std::exception& e) {
                    throw Error(e.what());
                }
            } catch (const Error& e) {
                std::optional<orik::Refusal> refusal = run.whole_refusal(e);
                auto end_the_run = [&] {
                    if (refusal) throw retold(e, *refusal);
                    throw;
                };
                if (on_failure == OnFailure::stop) end_the_run();
                std::string label = text_or(entry, "name", "?");
                if (optional) {
                    output::note(fmt::format("skip optional {}: {}", label, outermost(e)));
                    continue;
                }
                if (on_failure == OnFailure::skip) {
                    // Every step of install_one names itself; anything else
                    // is told as the install as a whole.
                    const auto* at = dynamic_cast<const StepFailure*>(&e);
                    if (at && !at->step()) {
                        phase.skipped.push_back(script_failed_hint(label, outermost(e)));
                        continue;
                    }
                    std::optional<std::string> step = at ? at->step() : std::optional<std::string>("installing it");
                    phase.skipped.push_back(script_failed_hint(label, step_cause(e, at != nullptr), step,
                                                               refusal ? &*refusal : nullptr));
                    if (refusal) add_advised(phase.skipped, *refusal);
                    continue;
                }
                end_the_run();
            }

            if (run.lock) {
                resolved_at->put(name, entry);
                if (ordered.insert(name).second) run.lock->order.push_back(name);
            }

            Json row = Json::object();
            row["name"] = name;
            row["version"] = member_or_null(entry, "version");
            row["type"] = member_or_null(entry, "type");
            phase.rows.push_back(std::move(row));
        }
    } catch (...) {
        // The installed state records what the modules and skills were
        // before the run: they go back.
        run.undo();
        throw;
    }
    // Once the installed state is written the new ones stay, whatever
    // becomes of the lock.
    run.commit(run.installed.json());
    if (run.lock) {
        Json written = Json::object();
        written["resolved"] = std::move(run.lock->resolved);
        written["order"] = std::move(run.lock->order);
        written["packages"] = run.lock->packages.take();
        written["generatedAt"] = core::state::now_iso8601();
        run.prefix.save_lock(written);
    }
    return phase;
}

}  // namespace orik::commands::pkg::install
