// The where-clause guard: a condition selects rows; it never changes the key database nor
// runs a second statement.
#include "fuzz/fuzz_support.h"
#include "host/exceptions.h"
#include "runtime/keydb.h"

namespace {

// Both tables start with these two rows, and after each input both must still hold exactly these
// rows, in this order.
const std::vector<std::vector<iastring>> kRows{{u"1", u"one"}, {u"2", u"two"}};

std::vector<std::vector<iastring>> contents(IKdbClient& kdb, const iastring& table) {
    std::vector<std::vector<iastring>> out;
    for (auto it = kdb.getTable(table)->rows(); !it->isDone(); it->next())
        out.push_back({it->current().fieldValue(0), it->current().fieldValue(1)});
    return out;
}

IKdbClient& keyDatabase() {
    // Built once per process on the first call, so the tables persist across inputs; the check
    // after each input holds them to kRows.
    static std::unique_ptr<IKdbClient> kdb = [] {
        auto k = quillon::openKeyDatabase((fuzz::scratch().path() / "keydb.sqlite").string());
        // tCanary is never selected from, so any change to it can only come from something beyond
        // the condition's own selection.
        for (const iastring name : {u"tT", u"tCanary"}) {
            auto t = k->createTable(name, {u"A", u"B"}, true);
            for (const auto& r : kRows) t->insertRow({{u"A", r[0]}, {u"B", r[1]}});
        }
        return k;
    }();
    return *kdb;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    IKdbClient& kdb = keyDatabase();
    const iastring condition = quillon::fromUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
    try {
        // Reading field 0 of every row makes the selection actually run to the end.
        for (auto it = kdb.getTable(u"tT")->select(condition)->rows(); !it->isDone(); it->next()) it->current().fieldValue(0);
    } catch (const EQuillonException&) {
        // refused or not valid SQL: the key database's reason
    }
    // The check runs whether the condition was accepted or refused.
    fuzz::require(contents(kdb, u"tT") == kRows && contents(kdb, u"tCanary") == kRows);
    return 0;
}
