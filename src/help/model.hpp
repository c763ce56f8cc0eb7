#pragma once
// The program's own description of its command surface: the pillars (groups
// with verbs of their own) and the cross-cutting meta commands, each with a
// one-line summary and the equivalent command of a familiar tool.
#include <string>
#include <vector>

#include "util/json.hpp"

namespace orik::help::model {

// Whether the registry serves a verb yet; pending verbs are marked in listings.
enum class Avail { Live, Pending };

struct Verb {
    std::string name;
    std::string summary;
    std::string analog;  // "orik" for the wiki's own features, "—" when there is none
    Avail avail = Avail::Live;
};

struct Pillar {
    std::string name;
    std::string summary;
    std::string analog;
    std::vector<Verb> verbs;
};

// The eleven pillars in display order, each with its verbs in display order.
std::vector<Pillar> pillars();
// The meta group ("meta"): the thirteen cross-cutting top-level commands.
Pillar meta();

// {"name", "summary", "analog", "avail": "live"|"pending"}.
Json to_json(const Verb& verb);
// {"name", "summary", "analog", "verbs": [...]}.
Json to_json(const Pillar& pillar);

}  // namespace orik::help::model
