// A local registry for the benchmarks: answers GET /health with a small JSON
// body and a proposal to bench/notes (POST /api/pages/bench/notes/prs) with a
// small id, holds every usage report without answering, prints its port on
// the first line and serves until it is killed.
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "support/fake_registry.hpp"

int main() {
    using orik::test::Reply;
    orik::test::FakeRegistry registry;
    registry.on("GET", "/health", Reply::json(200, {{"ok", true}}));
    registry.on("POST", "/api/pages/bench/notes/prs", Reply::json(201, {{"id", "p-1"}}));
    Reply hung = Reply::empty(204);
    hung.delay = std::chrono::hours(1);
    registry.on("POST", "/api/telemetry", hung);
    std::printf("%d\n", registry.port());
    std::fflush(stdout);
    for (;;) pause();
}
