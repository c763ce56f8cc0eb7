#pragma once
// The family table and the loop that runs it. run_pre_publish runs the real
// table; tests run tables of their own through run_families.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/lint/context.hpp"
#include "core/lint/lint.hpp"

namespace orik::core::lint {

// The package types a family is tested for before it runs. The family's own
// body holds any finer condition (a manifest field, an opt-out).
enum class Applies : std::uint8_t {
    all,
    app,
    skill,
    component,
    app_or_skill,
    not_bootstrap,
    not_component,
    not_component_or_bootstrap,
};

bool applies_to(Applies applies, std::string_view type);

using FamilyEntry = void (*)(const Context&, std::vector<Finding>&);

struct Family {
    int order;
    std::string_view id;
    Applies applies;
    FamilyEntry entry;
};

// The thirty families in the order they run.
std::span<const Family> families();

// Runs each family whose type condition holds, appending its findings. A
// family that throws keeps what it found before the throw and the run goes on.
std::vector<Finding> run_families(const Context& context, std::span<const Family> table);

}  // namespace orik::core::lint
