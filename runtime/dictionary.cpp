#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <unordered_map>

#include "host/strings.h"
#include "runtime/services.h"

namespace quillon {
namespace {

class CMessageDictionary final : public ISimpleMessageDictionary {
public:
    explicit CMessageDictionary(std::string dir) : m_dir(std::move(dir)) {}

    bool hasMessage(const iastring& id) const override {
        load();
        return m_texts.count(id) != 0;
    }

    iastring getMessage(const iastring& id, const iastringlist& params) const override {
        load();
        auto it = m_texts.find(id);
        if (it == m_texts.end()) {
            iastring out = id;
            if (!params.empty()) out += u": " + stringJoin(params, u", ");
            return out;
        }
        // The plain text between placeholders is copied in runs.
        const iastring& t = it->second;
        iastring out;
        out.reserve(t.size() + 64);
        std::size_t run = 0;
        for (std::size_t i = 0; i + 1 < t.size(); ++i) {
            const char16_t c = t[i], n = t[i + 1];
            const bool placeholder = c == u'%' && (n == u'%' || (n >= u'1' && n <= u'9'));
            if (!placeholder && !(c == u'\\' && n == u'n')) continue;
            out.append(t, run, i - run);
            if (c == u'\\') out += u'\n';
            else if (n == u'%') out += u'%';
            else if (std::size_t k = std::size_t(n - u'1'); k < params.size()) out += params[k];
            run = ++i + 1;
        }
        out.append(t, run);
        return out;
    }

private:
    // Once, whichever thread asks first: the log's thread makes message texts too.
    void load() const { std::call_once(m_once, [this] { read(); }); }
    void read() const {
        std::vector<std::string> files;
        if (DIR* d = opendir(m_dir.c_str())) {
            while (dirent* e = readdir(d)) {
                std::string n = e->d_name;
                if (n.size() > 4 && n.compare(n.size() - 4, 4, ".msg") == 0) files.push_back(m_dir + "/" + n);
            }
            closedir(d);
        }
        std::sort(files.begin(), files.end());
        for (const auto& f : files) {
            std::ifstream in(f);
            std::string line;
            while (std::getline(in, line)) {
                if (line.empty() || line[0] == '#') continue;
                auto eq = line.find(" = ");
                if (eq == std::string::npos) continue;
                std::string id = line.substr(0, eq);
                while (!id.empty() && (id.back() == ' ' || id.back() == '\t')) id.pop_back();
                m_texts[fromUtf8(id)] = fromUtf8(line.substr(eq + 3));
            }
        }
    }

    struct Hash {
        std::size_t operator()(const iastring& s) const { return std::hash<std::u16string>()(s); }
    };
    std::string m_dir;
    mutable std::once_flag m_once;
    mutable std::unordered_map<iastring, iastring, Hash> m_texts;
};

class CPropertyManager final : public IIaPropertyManager {
public:
    explicit CPropertyManager(const std::map<std::string, std::string>& initial) {
        for (const auto& [k, v] : initial) m_props[fromUtf8(k)] = fromUtf8(v);
    }
    bool hasProperty(const iastring& name) const override { return m_props.count(name) != 0; }
    iastring getProperty(const iastring& name) const override {
        auto it = m_props.find(name);
        return it == m_props.end() ? iastring() : it->second;
    }
    void setProperty(const iastring& name, const iastring& value) override { m_props[name] = value; }

private:
    std::map<iastring, iastring> m_props;
};

}  // namespace

std::unique_ptr<ISimpleMessageDictionary> makeMessageDictionary(const std::string& dir) {
    return std::make_unique<CMessageDictionary>(dir);
}

std::unique_ptr<IIaPropertyManager> makePropertyManager(const std::map<std::string, std::string>& initial) {
    return std::make_unique<CPropertyManager>(initial);
}

}  // namespace quillon
