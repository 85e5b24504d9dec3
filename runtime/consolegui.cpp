#include <unistd.h>

#include <cstdio>

#include "host/moobjects.h"
#include "runtime/services.h"

namespace quillon {
namespace {

// Status and progress go to stderr: stdout carries the result of a call.
class CConsoleGui final : public IGui {
public:
    explicit CConsoleGui(bool quiet) : m_quiet(quiet), m_tty(isatty(STDERR_FILENO) == 1) {}
    ~CConsoleGui() override { endLine(); }

    // A person at a terminal sees the error at once; when stderr is captured it carries only
    // the host's one-line report of the call, and the error text goes to the log.
    void errorOutput(const iastring& text) override {
        if (m_tty) {
            endLine();
            std::fprintf(stderr, "quillon: %s\n", toUtf8(text).c_str());
        } else {
            CMoObjects::getLogBook().log(u"error output: " + text, __LINE__);
        }
    }

    void statusDisplay(const iastring& text) override {
        if (m_quiet) return;
        if (m_tty) {
            std::fprintf(stderr, "\r\033[K%s", toUtf8(text).c_str());
            m_open = !text.empty();
        } else if (!text.empty()) {
            std::fprintf(stderr, "%s\n", toUtf8(text).c_str());
        }
        std::fflush(stderr);
    }

    void progress(const iastring& text, std::uint64_t done, std::uint64_t total) override {
        if (m_quiet) return;
        int pct = total ? int(done * 100 / total) : -1;
        if (m_tty) {
            std::string bar;
            if (pct >= 0) {
                int filled = pct / 5;
                bar = " [" + std::string(std::size_t(filled), '#') + std::string(std::size_t(20 - filled), ' ') + "] " +
                      std::to_string(pct) + "%";
            } else {
                bar = " " + std::to_string(done);
            }
            std::fprintf(stderr, "\r\033[K%s%s", toUtf8(text).c_str(), bar.c_str());
            m_open = true;
            if (total && done >= total) endLine();
        } else {
            // Plain lines: one per tenth, so a log of a long copy stays short.
            int step = pct >= 0 ? pct / 10 : -1;
            if (step != m_lastStep || (total && done >= total)) {
                std::fprintf(stderr, "%s %s\n", toUtf8(text).c_str(),
                             pct >= 0 ? (std::to_string(pct) + "%").c_str() : std::to_string(done).c_str());
                m_lastStep = step;
            }
        }
        std::fflush(stderr);
    }

private:
    void endLine() {
        if (m_open) std::fputc('\n', stderr);
        m_open = false;
    }
    bool m_quiet, m_tty;
    bool m_open = false;
    int m_lastStep = -2;
};

}  // namespace

std::unique_ptr<IGui> makeConsoleGui(bool quiet) { return std::make_unique<CConsoleGui>(quiet); }

}  // namespace quillon
