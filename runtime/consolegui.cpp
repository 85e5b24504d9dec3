#include <unistd.h>

#include <cstdio>

#include "host/moobjects.h"
#include "runtime/progress_display.h"
#include "runtime/services.h"

namespace quillon {
namespace {

// Status and progress go to stderr: stdout carries the result of a call.
class CConsoleGui final : public IGui {
public:
    explicit CConsoleGui(CProgressDisplay& display) : m_display(display) {}

    // A person at a terminal sees the error at once; when stderr is captured it carries only
    // the host's one-line report of the call, and the error text goes to the log.
    void errorOutput(const iastring& text) override {
        if (m_display.terminal()) {
            m_display.clearLine();
            std::fprintf(stderr, "quillon: %s\n", toUtf8(text).c_str());
        } else {
            CMoObjects::getLogBook().log(u"error output: " + text, __LINE__);
        }
    }

    void statusDisplay(const iastring& text) override { m_display.status(text); }
    IProgress& progress() override { return m_display; }

private:
    CProgressDisplay& m_display;
};

}  // namespace

std::unique_ptr<IGui> makeConsoleGui(CProgressDisplay& display) { return std::make_unique<CConsoleGui>(display); }

}  // namespace quillon
