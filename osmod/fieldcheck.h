// Field checks: the host hands a class a field of an input screen; the class accepts the
// value or rejects it with one message, whose text the host shows at the field.
#pragma once

#include "osmod/iaxxhmodif.h"

// A check's answer: accepted, or the message that rejects the value.
struct CFieldVerdict {
    iastring id;  // empty: accepted
    iastringlist params;
    static CFieldVerdict accept() { return {}; }
    static CFieldVerdict reject(iastring id, iastringlist params = {}) { return {std::move(id), std::move(params)}; }
    bool accepted() const { return id.empty(); }
};

// Logs the rejection as a warning (the user is asked again; nothing failed) and hands its
// text to the field.
void rejectField(CModuleLogBook& book, ISimpleMessageDictionary& dictionary, IScreenField& field,
                 const CFieldVerdict& verdict);

// The frame of a class whose one operation is its field check: the CHECK_* switches (a
// disabled check accepts every value), the trace, and a system-library failure turned
// into the rejection that names it. The class supplies checkValue.
template <class Connect>
class CFieldCheckClass : public Connect {
public:
    void checkField(CIaRef<IScreenField> field) final {
        static const iastring sig = u"void " + iastring(Connect::kClassName) + u"::checkField(CIaRef<IScreenField> field)";
        CModuleLogBook& book = this->logBook();
        KTRACE_FUNCTION(book, Connect::kSourceFile, sig);
        if (!field || !Connect::enabled(eSwitchFamily::CHECK)) return;
        CFieldVerdict verdict;
        try {
            verdict = checkValue(*field);
        } catch (const ESyException& e) {
            // The library's own text names the call and the path.
            verdict = CFieldVerdict::reject(u"utlmod.syslibCallFailed", {e.getText()});
        } catch (...) {
            this->transactions().closeTransaction(1);
            throw;
        }
        if (!verdict.accepted()) rejectField(book, this->getSimpleMessageDictionary(), *field, verdict);
        this->transactions().closeTransaction(0);
    }

protected:
    virtual CFieldVerdict checkValue(const IScreenField& field) = 0;
};
