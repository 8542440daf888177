// What one HTTPS exchange with the local backend costs a member in time, on loopback: the role
// configuration document a member fetches after its enter, over the connection kept open from the
// exchange before (as the SDK's exchanges reuse an idle connection), so the figure is the exchange itself
// without its handshake. Real time per exchange, the server's work on the answer included (the
// document is compressed for a member that accepts it). The answer's headers and body leave in two
// writes: the body must not wait for the member's acknowledgement of the headers (a delayed
// acknowledgement holds the second small write some 40 ms under Nagle's rule).
#include <benchmark/benchmark.h>

#include <string>

#include "platform/http/http_transfer.h"
#include "server/server_process_test_util.h"
#include "testing/build_tree.h"

namespace {

void BM_RoleDocumentOnAKeptConnection(benchmark::State& state) {
    vyx::server::testing::VyxServerProcess server(VYX_SERVER_BIN, {});
    if (server.appPort == 0) {
        state.SkipWithError("vyx-server did not start");
        return;
    }
    vyx::http::HttpRequest request;
    request.url = server.BaseUrl() + "/lorn?identifier=bench";
    // The first exchange opens the connection the measured ones reuse.
    if (vyx::http::Perform(request).status != 200) {
        state.SkipWithError("the backend did not answer the role document");
        return;
    }
    int newConnections = 0, failures = 0;
    for (auto _ : state) {
        const vyx::http::HttpResponse answer = vyx::http::Perform(request);
        failures += answer.status != 200;
        newConnections += answer.stats.new_connection;
        benchmark::DoNotOptimize(answer.body.data());
    }
    state.counters["failures"] = failures;
    state.counters["new_connections"] = newConnections;
    vyx::http::CancelAllExchanges();
}
BENCHMARK(BM_RoleDocumentOnAKeptConnection)->Iterations(50)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
