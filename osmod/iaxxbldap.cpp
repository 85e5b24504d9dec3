/*
 * Implements CIaOsCheck. checkIf tests every argument that is not a control argument against the
 * field(PATTERN…) patterns. abortInstallation reports the caller's message and may stop the run.
 * wait shows a growing status text, one second per step. Each method closes transaction 0 on
 * entry. When the break-on-error mode asks for it, a failure closes transaction 1, reports an
 * error message and throws EIaOsCheck. Otherwise the outcome is returned as "true" or "false".
 */
#include "osmod/iaxxbldap.h"

#include <chrono>
#include <thread>

#include "host/pattern.h"

namespace {

// A prefix match, so field(PATTERN1), field(PATTERN2) and so on all count as patterns.
const iastring kPatternPrefix = u"field(PATTERN";

bool isPatternKey(const iastring& key) { return stringStartsWith(key, kPatternPrefix); }

bool isControlKey(const iastring& key) {
    return isPatternKey(key) || stringEqualsNoCase(key, u"field(CASEINSENSITIVE)") ||
           stringEqualsNoCase(key, u"field(BREAKONERROR)");
}

iastring quoted(const iastring& s) { return u"\"" + s + u"\""; }

}  // namespace

iastring CIaOsCheck::checkIf_impl(const args_t& args) {
    CModuleLogBook& book = logBook();
    if (!enabled()) return u"";
    transactions().closeTransaction(0);

    std::vector<CIaPattern> patterns;
    bool caseInsensitive = false;
    for (const auto& [key, value] : args) {
        // Pattern keys are matched by case-sensitive prefix, while the two other control keys are
        // compared without case.
        if (isPatternKey(key)) patterns.emplace_back(value);
        if (stringEqualsNoCase(key, u"field(CASEINSENSITIVE)")) {
            // Any one of several spellings of the key switches it on.
            iastring v = stringToUpper(value);
            // Accepts YES or TRUE in any case; once set, a later key with another value does not
            // switch it off.
            caseInsensitive = caseInsensitive || v == u"YES" || v == u"TRUE";
        }
    }
    const eBreakOnError breakOnError = iastring_to_eBreakOnError(breakOnErrorArgument(args));

    iastring result = u"true";
    bool failed = false;
    for (const auto& [key, value] : args) {
        // The control arguments steer the check; they are not values to check.
        if (isControlKey(key) || value.find(u"field(") != iastring::npos) continue;
        const CIaPattern* hit = nullptr;
        // The first pattern that matches wins; with no patterns at all, every checked value fails.
        for (const auto& p : patterns)
            if (p.match(value, caseInsensitive)) {
                hit = &p;
                break;
            }
        if (hit) {
            book.log(u"Field: " + quoted(key) + u" with value: " + quoted(shownValue(key, value)) + u" matched with pattern: " +
                         quoted(hit->text()),
                     __LINE__);
            continue;
        }
        // Only the first failing value is logged and can break; later failures change nothing
        // further.
        if (failed) continue;
        failed = true;
        result = u"false";
        book.log(u"Check of field: " + quoted(key) + u" with value: " + quoted(shownValue(key, value)) + u" failed. " +
                     row_to_iastring(args),
                 __LINE__);
        // In immediate mode the first failure throws before the remaining values are examined.
        if (breakOnError == BREAK_IMMEDIATELY) {
            book.message(u"osmod.check.failed", KIND_ERROR, __LINE__);
            transactions().closeTransaction(1);
            throw EIaOsCheck();
        }
    }
    if (!failed) {
        book.message(u"osmod.check.succeeded", KIND_INFO, __LINE__);
    } else if (breakOnError == BREAK_ATEND) {
        book.message(u"osmod.check.failed", KIND_ERROR, __LINE__);
        transactions().closeTransaction(1);
        throw EIaOsCheck();
    } else {
        // In any other mode a failure is only reported as information and "false" is returned.
        book.message(u"osmod.check.failed", KIND_INFO, __LINE__);
    }
    transactions().closeTransaction(0);
    return result;
}

iastring CIaOsCheck::abortInstallation_impl(const args_t& args) {
    CModuleLogBook& book = logBook();
    if (!enabled()) return u"";
    transactions().closeTransaction(0);

    iastring msgId;
    iastringlist params;
    for (const auto& [key, value] : args) {
        if (key == u"field(MSGID)") msgId = value;
        if (stringStartsWith(key, u"field(MSGPARA")) params.push_back(value);
    }
    // Without a message id the abort still happens, reported as an abort of its own.
    if (msgId.empty()) {
        book.log(u"No message id given (field(MSGID)). " + row_to_iastring(args), __LINE__);
        msgId = u"osmod.check.aborted";
        params.clear();
    }
    book.setParameters(params);
    // Every mode except BREAK_NO ends the installation with an error and a throw.
    if (iastring_to_eBreakOnError(breakOnErrorArgument(args)) != BREAK_NO) {
        book.message(msgId, KIND_ERROR, __LINE__);
        transactions().closeTransaction(1);
        throw EIaOsCheck();
    }
    book.message(msgId, KIND_INFO, __LINE__);
    transactions().closeTransaction(0);
    // Returns "false" even though the message was shown, so a caller can tell that the abort was
    // requested.
    return u"false";
}

iastring CIaOsCheck::wait_impl(const args_t& args) {
    CModuleLogBook& book = logBook();
    if (!enabled()) return u"";
    book.log(row_to_iastring(args), __LINE__);
    transactions().closeTransaction(0);
    if (args.empty()) {
        book.log(u"No parameter given. Will be ignored.", __LINE__);
        transactions().closeTransaction(0);
        return u"false";
    }
    // The keys Seconds and Text are looked up exactly as written, unlike the field(...) keys of
    // the other methods.
    auto seconds = args.find(u"Seconds");
    if (seconds == args.end()) {
        book.log(u"No time to wait given. Will be ignored.", __LINE__);
        transactions().closeTransaction(0);
        return u"false";
    }
    auto textArg = args.find(u"Text");
    iastring text = textArg == args.end() ? iastring(u"Waiting") : textArg->second;
    unsigned long n = 0;
    // At most nine digits keeps the number below 1,000,000,000, which fits any unsigned long, so
    // stoul cannot overflow; anything else waits zero seconds.
    if (stringIsNumeral(seconds->second) && seconds->second.size() <= 9) {
        n = std::stoul(quillon::toUtf8(seconds->second));
    } else {
        book.log(u"Bad type of parameter will be ignored.", __LINE__);
    }
    IGui& gui = getGui();
    // Counting starts at 1, so Seconds=3 shows "Waiting." and "Waiting.." and sleeps two seconds;
    // 0 or 1 does not wait at all.
    for (unsigned long i = 1; i < n; ++i) {
        text += u".";
        gui.statusDisplay(text);
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
    // Clears the status line whether or not anything was shown.
    gui.statusDisplay(u"");
    transactions().closeTransaction(0);
    return u"true";
}
