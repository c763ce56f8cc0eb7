#pragma once
// The client's types by name, for headers that only pass them along: the
// whole client header stays out of every unit that includes those.

namespace orik {

class RavuClient;
struct JsonResponse;

}  // namespace orik
