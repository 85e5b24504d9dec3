// The accessor through which the module reaches every host service.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "host/gui.h"
#include "host/kdb.h"
#include "host/msglib.h"
#include "host/preview.h"

class ISyslibFactory;

// How the host program (or a test) sets the runtime up before the module is used.
struct CHostConfig {
    std::string kdbPath = "keydb.sqlite";
    std::string logPath;      // "" : no text log
    std::string jsonLogPath;  // "" : no JSON log
    bool trace = false;
    bool quiet = false;
    std::string root = "/";
    std::string exeDir;       // QUILLON_EXE_DIR default
    std::string messagesDir;  // the catalog folder; "" : beside the module, else the build's
    std::map<std::string, std::string> properties;
    bool preview = false;  // plan, change nothing; the key database is opened read-only
    bool diff = false;     // plans of file writes carry unified diffs
};

class CMoObjects {
public:
    // (Re)configures every service; closes what an earlier configuration opened.
    static void configure(const CHostConfig& config);
    // Flushes the logs and closes the key database.
    static void shutdown();
    // Hands every log line written so far to the OS.
    static void flushLogs();
    // The first failure to write a log file ("log FILE: strerror") of the current or the
    // last shut down configuration, or "".
    static std::string logWriteError();

    static void* getSimpleKDB() { return nullptr; }
    static IKdbClient& getKeyDBClient();
    static IMessageLibFactory& getMessageLibFactory();
    static CModuleLogBook& getLogBook();
    static ISimpleMessageDictionary& getSimpleMessageDictionary();
    static IGui& getGui();
    static IIaPropertyManager& getPropertyManager();
    static ISyslibFactory& getSyslibFactory();
    static const CHostConfig& config();
    static IPreview& getPreview();
    // Text of the last error (kind 103) message written to the log, for the host's report,
    // cut to a length one line can show.
    static iastring lastErrorMessage();
    // Text of the last warning (kind 102): a preview's reason why a row would fail.
    static iastring lastWarningMessage();
};
