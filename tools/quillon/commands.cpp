#include "tools/quillon/commands.h"

#include <cstdio>

#include "host/exceptions.h"
#include "host/moobjects.h"
#include "host/registry.h"
#include "tools/quillon/modulehost.h"

namespace quillon {
namespace {

int usageError(const std::string& msg) {
    std::fprintf(stderr, "quillon: %s\n", msg.c_str());
    return 2;
}

// A field of a screen row given on the command line: the first FIELD=VALUE is the field.
class CCommandLineField final : public CIaCounted<IScreenField> {
public:
    explicit CCommandLineField(const std::vector<std::string>& pairs) {
        for (const auto& p : pairs) {
            auto eq = p.find('=');
            iastring k = fromUtf8(p.substr(0, eq)), v = eq == std::string::npos ? iastring() : fromUtf8(p.substr(eq + 1));
            if (m_row.empty()) m_value = v;
            m_row[k] = v;
        }
    }
    iastring value() const override { return m_value; }
    iastring rowValue(const iastring& name) const override {
        auto it = m_row.find(name);
        return it == m_row.end() ? iastring() : it->second;
    }
    void setErrorText(const iastring& text) override { m_error = text; }
    const iastring& errorText() const { return m_error; }

private:
    iastring m_value, m_error;
    args_t m_row;
};

bool openKeyDatabase() {
    try {
        CMoObjects::getKeyDBClient();
        return true;
    } catch (const EKdException& e) {
        std::fprintf(stderr, "quillon: %s\n", e.what());
        return false;
    }
}

}  // namespace

int runCommand(const std::string& command, const std::vector<std::string>& args) {
    if (command == "classes") {
        if (!args.empty()) return usageError("classes takes no arguments");
        for (auto* f : CClassRegistry::instance().all()) std::printf("%s\n", toUtf8(f->name()).c_str());
        return 0;
    }
    if (command == "script") return runScript(args);
    if (args.empty()) return usageError(command + " needs a class name");
    const iastring cls = fromUtf8(args[0]);
    IModBase* obj = nullptr;
    try {
        obj = CModuleHost::object(cls);
    } catch (...) {
        std::fprintf(stderr, "quillon: %s: %s\n", args[0].c_str(), describeCurrentException().c_str());
        return 1;
    }
    if (!obj) return usageError("unknown class " + args[0]);

    if (command == "methods") {
        if (args.size() != 1) return usageError("methods takes one class name");
        for (const char* m : obj->memberFunctionNames()) std::printf("%s\n", m);
        return 0;
    }
    if (command == "check") {
        if (!openKeyDatabase()) return 1;
        CIaRef<CCommandLineField> field(new CCommandLineField({args.begin() + 1, args.end()}));
        try {
            obj->checkField(CIaRef<IScreenField>(field.get()));
        } catch (...) {
            std::fprintf(stderr, "quillon: %s.checkField: %s\n", args[0].c_str(), describeCurrentException().c_str());
            return 1;
        }
        if (!field->errorText().empty()) {
            std::printf("%s\n", toUtf8(field->errorText()).c_str());
            return 1;
        }
        std::printf("accepted\n");
        return 0;
    }
    // call
    if (args.size() < 2) return usageError("call needs a class and a method name");
    args_t map;
    for (std::size_t i = 2; i < args.size(); ++i) {
        const auto& kv = args[i];
        auto eq = kv.find('=');
        if (eq == std::string::npos) return usageError("argument " + kv + " is not KEY=VALUE");
        map[fromUtf8(kv.substr(0, eq))] = fromUtf8(kv.substr(eq + 1));
    }
    if (!openKeyDatabase()) return 1;
    try {
        iastring result = obj->callMemberFunction(fromUtf8(args[1]), map);
        std::printf("%s\n", toUtf8(result).c_str());
        return 0;
    } catch (...) {
        std::fprintf(stderr, "quillon: %s.%s: %s\n", args[0].c_str(), args[1].c_str(), describeCurrentException().c_str());
        return 1;
    }
}

}  // namespace quillon
