/*
 * Keeps one runtime of the host's services for the whole process: message dictionary, log sink,
 * message chain, log book, console display, properties, system library, preview and a key database
 * opened on demand. configure shuts down any earlier runtime, builds the services in dependency
 * order and installs the result only when it is complete. Every getter goes through rt(), which
 * configures defaults on first use, so a getter may be called before configure. At shutdown the
 * sink's write error is copied into a static string, so the host can still report it after the
 * logs are gone.
 */
#include "host/moobjects.h"

#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "host/registry.h"
#include "host/strings.h"
#include "host/syslib.h"
#include "runtime/keydb.h"
#include "runtime/logsink.h"
#include "runtime/msglib.h"
#include "runtime/progress_display.h"
#include "runtime/services.h"

namespace {

// Members are destroyed in reverse order: the preview, log book and message factory, which write
// through the sink, go before it, and the sink goes before the dictionary it reads.
struct Runtime {
    CHostConfig config;
    std::unique_ptr<ISimpleMessageDictionary> dictionary;
    std::unique_ptr<quillon::CLogSink> sink;
    std::unique_ptr<IMessageLibFactory> msglib;
    CIaRef<CModuleLogBook> logBook;
    std::unique_ptr<quillon::CProgressDisplay> display;
    std::unique_ptr<IGui> gui;
    std::unique_ptr<IIaPropertyManager> properties;
    std::unique_ptr<IKdbClient> kdb;
    std::unique_ptr<ISyslibFactory> syslib;
    std::unique_ptr<IPreview> preview;
    unsigned long long whereStepLimit = quillon::kDefaultWhereStepLimit;
};

// QUILLON_WHERE_STEPS: how many steps of the database engine a selection by condition may
// take; 0 takes the limit off.
unsigned long long whereStepLimit(const std::string& text) {
    // At most 19 digits always fit in unsigned long long, whose maximum has 20, so stoull cannot
    // overflow; a sign, a space or "" is refused, and "0" passes as no limit.
    const bool digits = !text.empty() && text.size() <= 19 && text.find_first_not_of("0123456789") == std::string::npos;
    if (!digits)
        throw std::invalid_argument("QUILLON_WHERE_STEPS must be a whole number of steps (0: no limit), not '" + text + "'");
    return std::stoull(text);
}

// QUILLON_RESOLVE_TIMEOUT: whole seconds, 1 to 3600, that a host look-up may wait.
std::chrono::milliseconds resolveTimeout(const std::string& text) {
    // Four digits keep stol in range. Anything that is not all digits becomes 0 and fails the
    // range check below: "" or "10s" gives 0 and throws, and "3601" throws too.
    const bool digits = !text.empty() && text.size() <= 4 && text.find_first_not_of("0123456789") == std::string::npos;
    const long seconds = digits ? std::stol(text) : 0;
    if (seconds < 1 || seconds > 3600)
        throw std::invalid_argument("QUILLON_RESOLVE_TIMEOUT must be a whole number of seconds from 1 to 3600, not '" + text + "'");
    return std::chrono::seconds(seconds);
}

// Survives the shutdown that closes the logs: the host reports it last.
std::string& logError() {
    // A function-local static, so it exists before any runtime and after shutdown; only configure
    // clears it.
    static std::string text;
    return text;
}

std::unique_ptr<Runtime>& current() {
    // The installed runtime; it is empty before configure and after shutdown.
    static std::unique_ptr<Runtime> rt;
    return rt;
}

Runtime& rt() {
    auto& r = current();
    // A getter used with no runtime builds one from a default configuration; configure installs it
    // into current() itself.
    if (!r) CMoObjects::configure(CHostConfig{});
    return *r;
}

std::string defaultMessagesDir() {
#ifdef KESTRUM_BUILD_DIR
    return std::string(KESTRUM_BUILD_DIR) + "/lib/messages";
#else
    return "messages";
#endif
}

}  // namespace

void CMoObjects::configure(const CHostConfig& config) {
    // The earlier runtime goes first; the write error it leaves is then dropped, so logError only
    // ever describes the run being configured.
    shutdown();
    logError().clear();
    auto r = std::make_unique<Runtime>();
    r->config = config;
    if (r->config.messagesDir.empty()) r->config.messagesDir = defaultMessagesDir();
    // A copy: the additions below reach the property manager and the syslib settings, not
    // r->config.properties.
    auto props = r->config.properties;
    // One system root for the whole run, a preview's too: the configured one, else the
    // property QUILLON_ROOT, else "/"; the property then names it for the module.
    if (r->config.root.empty() || r->config.root == "/") {
        auto given = props.find("QUILLON_ROOT");
        // For example, root "/" with QUILLON_ROOT "/srv" gives "/srv", while a configured root
        // "/opt" ignores the property and then overwrites it.
        r->config.root = given != props.end() && !given->second.empty() ? given->second : "/";
    }
    props["QUILLON_ROOT"] = r->config.root;
    // An exe directory already given as a property wins over the configured one.
    if (!props.count("QUILLON_EXE_DIR") && !r->config.exeDir.empty()) props["QUILLON_EXE_DIR"] = r->config.exeDir;
    if (r->config.preview) props["QUILLON_PREVIEW"] = "1";
    r->dictionary = quillon::makeMessageDictionary(r->config.messagesDir);
    // The sink takes the dictionary by reference, so the dictionary must be built first; the
    // factory, preview and log book below all write through this sink.
    r->sink = std::make_unique<quillon::CLogSink>(r->config.logPath, r->config.jsonLogPath, r->config.trace, *r->dictionary);
    r->msglib = quillon::makeMessageLibFactory(*r->sink);
    r->preview = quillon::makePreview(r->config.preview, r->config.diff, *r->sink);
    r->logBook = r->msglib->createLogBook(r->msglib->createMessageLib(u"Timestamp", nullptr), u"quillon", u"quillon");
    r->display = std::make_unique<quillon::CProgressDisplay>(STDERR_FILENO, r->config.quiet, std::chrono::steady_clock::now, true);
    r->gui = quillon::makeConsoleGui(*r->display);
    r->properties = quillon::makePropertyManager(props);
    CSyslibConfig sys;
    sys.root = r->config.root;
    auto host = props.find("QUILLON_HOSTNAME");
    if (host != props.end()) sys.hostname = host->second;
    auto timeout = props.find("QUILLON_RESOLVE_TIMEOUT");
    // These parsers throw invalid_argument. The old runtime is already gone and r is not
    // installed, so after a bad value current() stays empty and the next getter configures
    // defaults.
    if (timeout != props.end()) sys.resolveTimeout = resolveTimeout(timeout->second);
    if (auto steps = props.find("QUILLON_WHERE_STEPS"); steps != props.end()) r->whereStepLimit = whereStepLimit(steps->second);
    r->syslib = createSyslibFactory(sys);
    // Installed last, so no getter ever sees a partly built runtime.
    current() = std::move(r);
}

void CMoObjects::shutdown() {
    auto& r = current();
    if (!r) return;
    // Objects of the module hold log books over this runtime's log files.
    for (auto* f : CClassRegistry::instance().all()) f->destroyInstance();
    // The key database and the runtime's own log book are released while the sink is still open;
    // close then flushes and closes the files.
    r->kdb.reset();
    r->logBook = nullptr;
    r->sink->close();
    // Copied before r.reset() destroys the sink; an error that was already saved is not replaced.
    if (logError().empty()) logError() = r->sink->writeError();
    r.reset();
}

void CMoObjects::flushLogs() {
    if (current()) current()->sink->flush();
}

std::string CMoObjects::logWriteError() {
    // While a runtime is running and nothing has been saved, this gives the live sink's first
    // error; otherwise it gives the text saved at shutdown, or "".
    if (current() && logError().empty()) return current()->sink->writeError();
    return logError();
}

IKdbClient& CMoObjects::getKeyDBClient() {
    Runtime& r = rt();
    // Opened on the first request with the configured path, preview flag and step limit; later
    // calls return the same client until shutdown.
    if (!r.kdb) r.kdb = quillon::openKeyDatabase(r.config.kdbPath, r.config.preview, r.whereStepLimit);
    return *r.kdb;
}

IMessageLibFactory& CMoObjects::getMessageLibFactory() { return *rt().msglib; }
CModuleLogBook& CMoObjects::getLogBook() { return *rt().logBook; }
ISimpleMessageDictionary& CMoObjects::getSimpleMessageDictionary() { return *rt().dictionary; }
IGui& CMoObjects::getGui() { return *rt().gui; }
IIaPropertyManager& CMoObjects::getPropertyManager() { return *rt().properties; }
ISyslibFactory& CMoObjects::getSyslibFactory() { return *rt().syslib; }
const CHostConfig& CMoObjects::config() { return rt().config; }
IPreview& CMoObjects::getPreview() { return *rt().preview; }
void CMoObjects::finishRun() {
    Runtime& r = rt();
    const auto t = r.display->totals();
    // A run that handled no rows and no files writes no summary.
    if (!t.rowsDone && !t.rowsFailed && !t.rowsSkipped && !t.files) return;
    char seconds[32];
    // One decimal place: 12.34 seconds becomes "12.3".
    std::snprintf(seconds, sizeof seconds, "%.1f", t.seconds);
    const iastringlist params = {long_to_iastring((long long)(t.rowsDone)), long_to_iastring((long long)(t.rowsFailed)),
                                 long_to_iastring((long long)(t.rowsSkipped)), long_to_iastring((long long)(t.files)),
                                 quillon::fromUtf8(quillon::humanBytes(t.bytes)), quillon::fromUtf8(seconds)};
    // The list is also kept locally, because message() takes the book's parameters away and the
    // display needs the same values for its own text of the message.
    r.logBook->setParameters(params);
    r.logBook->message(u"quillon.runSummary", KIND_INFO, __LINE__);
    r.display->printSummary(r.dictionary->getMessage(u"quillon.runSummary", params));
}

// Like every getter, this configures a default runtime if none is installed.
iastring CMoObjects::lastErrorMessage() { return rt().sink->lastError(); }
iastring CMoObjects::lastWarningMessage() { return rt().sink->lastWarning(); }
