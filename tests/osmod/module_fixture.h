// Runs the real module in-process: loads build/lib/kestrum.so once, gives each test a fresh
// key database and JSON log in a temporary directory.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "host/moobjects.h"
#include "host/registry.h"
#include "support/tempdir.h"

namespace testing_support {

class ModuleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static void* handle = dlopen(KESTRUM_BUILD_DIR "/lib/kestrum.so", RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
    }
    void SetUp() override { configure(); }
    // The host anew, e.g. after a test changed previewOn or properties.
    void configure() {
        CHostConfig c;
        c.kdbPath = dir / "keydb.sqlite";
        c.logPath = dir / "quillon.log";
        c.jsonLogPath = dir / "quillon.jsonl";
        c.quiet = true;
        c.trace = traceOn;
        c.preview = previewOn;
        c.diff = diffOn;
        c.root = dir.path().string();
        c.messagesDir = KESTRUM_BUILD_DIR "/lib/messages";
        c.properties = properties;
        CMoObjects::configure(c);
    }
    void TearDown() override { CMoObjects::shutdown(); }

    static IModBase& object(const char16_t* cls) {
        IRegableClassFactory* f = CClassRegistry::instance().find(cls);
        if (!f) throw std::runtime_error("class not registered");
        return *f->createInstance();
    }
    static iastring call(const char16_t* cls, const char16_t* method, const args_t& args = {}) {
        return object(cls).callMemberFunction(method, args);
    }
    IKdbClient& kdb() { return CMoObjects::getKeyDBClient(); }
    CIaRef<IKdbClientTable> table(const iastring& name, const iastringlist& columns, const std::vector<args_t>& rows) {
        auto t = kdb().createTable(name, columns, true);
        for (const auto& r : rows) t->insertRow(r);
        return t;
    }
    // One column of every row, in row order.
    std::vector<iastring> column(const iastring& table, const iastring& col) {
        std::vector<iastring> out;
        auto t = kdb().getTable(table);
        auto cols = t->columns();
        std::size_t i = std::size_t(std::find(cols.begin(), cols.end(), col) - cols.begin());
        for (auto it = t->rows(); !it->isDone(); it->next()) out.push_back(it->current().fieldValue(i));
        return out;
    }
    // The JSON log so far (flushes every class's pending lines first).
    std::vector<std::string> logLines() {
        for (auto* f : CClassRegistry::instance().all()) f->destroyInstance();
        CMoObjects::flushLogs();
        std::vector<std::string> out;
        std::ifstream in(dir / "quillon.jsonl");
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
    // JSON lines of messages with this id.
    std::vector<std::string> messages(const std::string& id) {
        std::vector<std::string> out;
        for (const auto& l : logLines())
            if (l.find("\"id\":\"" + id + "\"") != std::string::npos) out.push_back(l);
        return out;
    }
    static bool has(const std::string& line, const std::string& part) { return line.find(part) != std::string::npos; }

    TempDir dir;
    bool traceOn = false;
    bool previewOn = false;
    bool diffOn = false;
    std::map<std::string, std::string> properties;  // host properties (-D), set before SetUp
};

}  // namespace testing_support
