/*
 * Loads message texts lazily from the "*.msg" files of one directory and fills their placeholders,
 * and keeps a property map seeded from UTF-8 pairs. The dictionary reads every file on the first
 * lookup of any thread, splits each text once into pieces at "%1".."%9", "%%" and "\n", and then
 * fills a text by walking those pieces. getMessage and appendMessage share that fill; an unknown
 * id yields the id followed by its parameters. The property manager is a plain map with no link to
 * the dictionary.
 */
#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <unordered_map>
#include <vector>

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
        iastring out;
        const CText* t = find(id);
        if (!t) return unknown(out, id, params.begin(), params.end());
        out.reserve(t->text.size() + 64);
        t->append(out, params.size(), [&](std::size_t k) -> std::u16string_view { return params[k]; });
        return out;
    }

    void appendMessage(iastring& out, std::u16string_view id, std::span<const std::u16string_view> params) const override {
        const CText* t = find(id);
        if (!t) {
            unknown(out, id, params.begin(), params.end());
            return;
        }
        t->append(out, params.size(), [&](std::size_t k) { return params[k]; });
    }

private:
    // Once, whichever thread asks first: the log's thread makes message texts too.
    void load() const { std::call_once(m_once, [this] { read(); }); }
    void read() const {
        std::vector<std::string> files;
        if (DIR* d = opendir(m_dir.c_str())) {
            while (dirent* e = readdir(d)) {
                std::string n = e->d_name;
                // Only names longer than ".msg" itself count; a directory that cannot be opened
                // leaves the dictionary empty, so every id is unknown.
                if (n.size() > 4 && n.compare(n.size() - 4, 4, ".msg") == 0) files.push_back(m_dir + "/" + n);
            }
            closedir(d);
        }
        // Files are read in name order, so of two files defining one id, the one sorting last
        // wins.
        std::sort(files.begin(), files.end());
        for (const auto& f : files) {
            std::ifstream in(f);
            std::string line;
            while (std::getline(in, line)) {
                if (line.empty() || line[0] == '#') continue;
                // A line without " = " is skipped; "a.b  = Copy %1" gives id "a.b" (trailing
                // blanks cut) and text "Copy %1".
                auto eq = line.find(" = ");
                if (eq == std::string::npos) continue;
                std::string id = line.substr(0, eq);
                while (!id.empty() && (id.back() == ' ' || id.back() == '\t')) id.pop_back();
                // A later file's text wins; a text stays where it was made (its pieces view it).
                iastring key = fromUtf8(id);
                m_texts.erase(key);
                // The element is built in place and never copied (the copy is deleted), so the
                // views in its pieces keep pointing into its own text.
                m_texts.try_emplace(std::move(key), fromUtf8(line.substr(eq + 3)));
            }
        }
    }

    // A catalog text split once at its placeholders: a piece of plain text, then the
    // parameter it is followed by (none, or past the given ones: nothing).
    struct CText {
        struct Piece {
            std::u16string_view plain;
            int param = -1;
        };
        iastring text;
        std::vector<Piece> pieces;
        explicit CText(iastring t) : text(std::move(t)) {
            // "%%" is a percent sign and "\n" a line break: pieces of their own, borrowed.
            static constexpr char16_t percent[] = u"%", lineBreak[] = u"\n";
            const std::u16string_view v = text;
            std::size_t run = 0;
            // Stops one short of the end, so a lone trailing '%' or '\' stays plain text; "%0" is
            // not a placeholder.
            for (std::size_t i = 0; i + 1 < v.size(); ++i) {
                const char16_t c = v[i], n = v[i + 1];
                const bool placeholder = c == u'%' && (n == u'%' || (n >= u'1' && n <= u'9'));
                if (!placeholder && !(c == u'\\' && n == u'n')) continue;
                // Example: "Copy %1 to %2%%" gives "Copy "+param 0, " to "+param 1, "", "%", "".
                pieces.push_back({v.substr(run, i - run)});
                if (c == u'\\') pieces.push_back({std::u16string_view(lineBreak, 1)});
                else if (n == u'%') pieces.push_back({std::u16string_view(percent, 1)});
                else pieces.back().param = n - u'1';
                // Skips the placeholder's second character; the next plain run starts after it.
                run = ++i + 1;
            }
            pieces.push_back({v.substr(run)});
        }
        CText(const CText&) = delete;
        template <class Param>
        void append(iastring& out, std::size_t count, Param param) const {
            for (const Piece& p : pieces) {
                out += p.plain;
                // A placeholder past the given parameters adds nothing.
                if (p.param >= 0 && std::size_t(p.param) < count) out += param(std::size_t(p.param));
            }
        }
    };
    // Example: id "x.y" with params "a", "b" gives "x.y: a, b"; with none, just "x.y".
    template <class It>
    static iastring& unknown(iastring& out, std::u16string_view id, It first, It last) {
        out += id;
        for (It it = first; it != last; ++it) {
            out += it == first ? u": " : u", ";
            out += *it;
        }
        return out;
    }
    const CText* find(std::u16string_view id) const {
        load();
        auto it = m_texts.find(id);
        return it == m_texts.end() ? nullptr : &it->second;
    }
    // Found by a view as well as by a string.
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::u16string_view s) const { return std::hash<std::u16string_view>()(s); }
    };
    std::string m_dir;
    mutable std::once_flag m_once;
    mutable std::unordered_map<iastring, CText, Hash, std::equal_to<>> m_texts;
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

// The directory is not read here but on the first lookup.
std::unique_ptr<ISimpleMessageDictionary> makeMessageDictionary(const std::string& dir) {
    return std::make_unique<CMessageDictionary>(dir);
}

std::unique_ptr<IIaPropertyManager> makePropertyManager(const std::map<std::string, std::string>& initial) {
    return std::make_unique<CPropertyManager>(initial);
}

}  // namespace quillon
