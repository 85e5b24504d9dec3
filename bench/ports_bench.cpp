// Service ports and the reservation ledger through the loaded module: finding a free block
// over a large services file, and what a reservation costs beyond its key-database write.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "host/moobjects.h"
#include "host/registry.h"
#include "host/strings.h"

namespace {

constexpr int kEntries = 10000;

struct Runtime {
    Runtime() {
        static void* module = dlopen(KESTRUM_BUILD_DIR "/lib/kestrum.so", RTLD_NOW | RTLD_LOCAL);
        if (!module) throw std::runtime_error(dlerror());
        dir = std::filesystem::temp_directory_path() / ("kestrum-ports-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir / "etc");
        // 10,000 services on the ports from 10000 on; 10,000 reservations in the ledger.
        std::ofstream services(dir / "etc/services");
        for (int i = 0; i < kEntries; ++i) services << "svc" << i << "\t" << 10000 + i << "/tcp\talias" << i << "\t# entry\n";
        services.close();
        CHostConfig c;
        c.kdbPath = (dir / "k.sqlite").string();
        c.logPath = (dir / "q.log").string();
        c.quiet = true;
        c.root = dir.string();
        c.messagesDir = KESTRUM_BUILD_DIR "/lib/messages";
        CMoObjects::configure(c);
        IKdbClient& kdb = CMoObjects::getKeyDBClient();
        auto ledger = kdb.createTable(u"tRessourceManager",
                                      {u"RessourceType", u"RessourceId", u"RessourceName", u"ReserveKey", u"RessourceAttributes"}, true);
        kdb.writeTransaction([&] {
            for (int i = 0; i < kEntries; ++i)
                ledger->insertRow({{u"RessourceType", u"PORT"}, {u"RessourceId", long_to_iastring(30000 + i)}, {u"ReserveKey", u"bench"}});
        });
    }
    ~Runtime() {
        for (auto* f : CClassRegistry::instance().all()) f->destroyInstance();
        CMoObjects::shutdown();
        std::filesystem::remove_all(dir);
    }
    static IModBase& object(const char16_t* cls) { return *CClassRegistry::instance().find(cls)->createInstance(); }
    std::filesystem::path dir;
};

// The block 10000..10009 is taken by the whole file: the search moves to 20000.
void BM_GetPortBlockOfTen(benchmark::State& state) {
    Runtime rt;
    IModBase& ports = Runtime::object(u"CIaOsPorts");
    const args_t args{{u"ServicePort", u"10000 10009"}, {u"ServiceProtocol", u"tcp"}};
    for (auto _ : state) {
        if (ports.callMemberFunction(u"getPort", args) != u"20000") state.SkipWithError("wrong port");
    }
}
BENCHMARK(BM_GetPortBlockOfTen)->Unit(benchmark::kMicrosecond);

// The same with the services file read and parsed anew each time, as a fresh program does.
void BM_GetPortBlockOfTenColdFile(benchmark::State& state) {
    Runtime rt;
    IModBase& ports = Runtime::object(u"CIaOsPorts");
    const args_t args{{u"ServicePort", u"10000 10009"}, {u"ServiceProtocol", u"tcp"}};
    const auto file = rt.dir / "etc/services";
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now());
        state.ResumeTiming();
        if (ports.callMemberFunction(u"getPort", args) != u"20000") state.SkipWithError("wrong port");
    }
}
BENCHMARK(BM_GetPortBlockOfTenColdFile)->Unit(benchmark::kMicrosecond);

// A reservation of a new port each time: tests against the services file and the ledger,
// then the insert.
void BM_Reserve(benchmark::State& state) {
    Runtime rt;
    IModBase& manager = Runtime::object(u"CIaRessourceManager");
    // The services file parsed and the ledger's indexes made once, as in any longer script.
    manager.callMemberFunction(u"isOccupied", {{u"RessourceType", u"PORT"}, {u"RessourceId", u"1"}, {u"ReserveKey", u"bench"}});
    long id = 40000;
    for (auto _ : state) {
        const args_t args{{u"RessourceType", u"PORT"}, {u"RessourceId", long_to_iastring(id++)}, {u"ReserveKey", u"bench"},
                          {u"RessourceAttributes", u"ServiceProtocol=tcp"}};
        if (manager.callMemberFunction(u"reserve", args) != u"true") state.SkipWithError("not reserved");
        if (id > 65535) id = 40000;
    }
}
BENCHMARK(BM_Reserve)->Iterations(1000)->Unit(benchmark::kMicrosecond);

// What a reservation adds to its write: the same tests without the insert.
void BM_IsFree(benchmark::State& state) {
    Runtime rt;
    IModBase& manager = Runtime::object(u"CIaRessourceManager");
    manager.callMemberFunction(u"isFree", {{u"RessourceType", u"PORT"}, {u"RessourceId", u"1"}, {u"ReserveKey", u"bench"}});
    long id = 40000;
    for (auto _ : state) {
        const args_t args{{u"RessourceType", u"PORT"}, {u"RessourceId", long_to_iastring(id++)}, {u"ReserveKey", u"bench"},
                          {u"RessourceAttributes", u"ServiceProtocol=tcp"}};
        if (manager.callMemberFunction(u"isFree", args) != u"true") state.SkipWithError("not free");
        if (id > 65535) id = 40000;
    }
}
BENCHMARK(BM_IsFree)->Iterations(1000)->Unit(benchmark::kMicrosecond);

// The key-database write alone: the same row inserted in its own write transaction.
void BM_LedgerWriteOnly(benchmark::State& state) {
    Runtime rt;
    IKdbClient& kdb = CMoObjects::getKeyDBClient();
    long id = 40000;
    for (auto _ : state) {
        const args_t row{{u"RessourceType", u"PORT"}, {u"RessourceId", long_to_iastring(id++)}, {u"RessourceName", u""},
                         {u"ReserveKey", u"bench"}, {u"RessourceAttributes", u"ServiceProtocol=tcp"}};
        kdb.writeTransaction([&] { kdb.getTable(u"tRessourceManager")->insertRow(row); });
    }
}
BENCHMARK(BM_LedgerWriteOnly)->Iterations(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
