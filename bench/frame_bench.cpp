// In-process costs of the module frame: dispatch, trace scopes and logged messages.
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <filesystem>

#include "osmod/iaxxhmodif.h"

namespace {

// The list pairs each method name with ARGS, and CIaBench below overrides one `_impl` per entry,
// so a name added here needs its override too.
#define CBENCH_METHODS(X) X(alpha, ARGS) X(beta, ARGS) X(gamma, ARGS) X(nothing, ARGS) X(omega, ARGS) X(zeta, ARGS)
KESTRUM_CONNECT(CIaBench, u"iaxxcbench", CBENCH_METHODS)

class CIaBench : public CIaBenchConnect {
public:
    // Every method returns an empty string at once, so the call benchmarks time the frame around a
    // call and not a body.
    iastring alpha_impl(const args_t&) override { return u""; }
    iastring beta_impl(const args_t&) override { return u""; }
    iastring gamma_impl(const args_t&) override { return u""; }
    iastring nothing_impl(const args_t&) override { return u""; }
    iastring omega_impl(const args_t&) override { return u""; }
    iastring zeta_impl(const args_t&) override { return u""; }
};

// Each benchmark builds its own Runtime before its timed loop, so configuration and teardown are
// never measured; the directory is named after the process id.
struct Runtime {
    explicit Runtime(bool trace) {
        dir = std::filesystem::temp_directory_path() / ("kestrum-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        CHostConfig c;
        c.kdbPath = (dir / "k.sqlite").string();
        c.logPath = (dir / "q.log").string();
        c.jsonLogPath = (dir / "q.jsonl").string();
        c.trace = trace;
        c.quiet = true;
        CMoObjects::configure(c);
        // The object is made only after CMoObjects::configure.
        object = std::make_unique<CIaBench>();
    }
    ~Runtime() {
        // Teardown runs the constructor's steps in reverse: the object goes before shutdown, and
        // the directory is removed last.
        object.reset();
        CMoObjects::shutdown();
        std::filesystem::remove_all(dir);
    }
    std::filesystem::path dir;
    std::unique_ptr<CIaBench> object;
};

void BM_CallFound(benchmark::State& state) {
    Runtime rt(false);
    const iastring name = u"nothing";
    const args_t args{{u"field(WHERECLAUSE)", u""}};
    // DoNotOptimize keeps the returned string alive, so the call cannot be dropped as unused.
    for (auto _ : state) benchmark::DoNotOptimize(rt.object->callMemberFunction(name, args));
}
BENCHMARK(BM_CallFound);

void BM_CallNotFound(benchmark::State& state) {
    Runtime rt(false);
    // The GUI's error output goes to stderr; keep the benchmark's own output readable.
    FILE* saved = freopen("/dev/null", "w", stderr);
    (void)saved;
    // No method has this name, so each iteration times the failed look-up plus the throw and catch
    // of std::domain_error; stderr stays on /dev/null for the rest of the process.
    const iastring name = u"missing";
    for (auto _ : state) {
        try {
            rt.object->callMemberFunction(name, {});
        } catch (const std::domain_error&) {
        }
    }
}
BENCHMARK(BM_CallNotFound);

void BM_TraceScope(benchmark::State& state) {
    // Runs twice, with trace off (0) and on (1), through the Runtime's configuration.
    Runtime rt(state.range(0) != 0);
    CModuleLogBook& book = rt.object->logBook();
    for (auto _ : state) {
        KTRACE(book);
        // ClobberMemory keeps the scope's work from being optimised out of the loop.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_TraceScope)->Arg(0)->Arg(1)->ArgName("trace");

// The scopes a table row passes: one for the row, nested ones for its steps.
[[gnu::noinline]] void step(CModuleLogBook& book, int depth) {
    KTRACE(book);
    // From BM_RowOfScopes the depth runs 5, 4, … 0, so each iteration opens six nested scopes.
    if (depth > 0) step(book, depth - 1);
    benchmark::ClobberMemory();
}
void BM_RowOfScopes(benchmark::State& state) {
    Runtime rt(false);
    CModuleLogBook& book = rt.object->logBook();
    for (auto _ : state) step(book, 5);
}
BENCHMARK(BM_RowOfScopes);

void BM_MessageLogged(benchmark::State& state) {
    Runtime rt(false);
    CModuleLogBook& book = rt.object->logBook();
    for (auto _ : state) {
        book.addParameter(u"tOS_EXECUTES");
        book.addParameter(u"CALLANDWAIT");
        book.message(u"osmod.executes.succeeded", KIND_INFO, __LINE__);
    }
    // Runs after the timed loop, so it is outside the measurement.
    rt.object->transactions().closeTransaction(0);
}
BENCHMARK(BM_MessageLogged);

}  // namespace

BENCHMARK_MAIN();
