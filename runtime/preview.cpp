// The preview's report: one line a planned row on stdout, the same as a "plan" log entry.
#include <chrono>
#include <cstdio>

#include "host/strings.h"
#include "runtime/logsink.h"
#include "runtime/services.h"

namespace quillon {
namespace {

// Counts each reported plan by its state and echoes it twice: as one line on stdout and as a
// "plan" entry in the log sink.
class CPreview final : public IPreview {
public:
    CPreview(bool active, bool diffs, CLogSink& sink) : m_active(active), m_diffs(diffs), m_sink(sink) {}
    bool active() const override { return m_active; }
    bool diffs() const override { return m_diffs; }
    CCounts counts() const override { return m_counts; }

    void report(const iastring& className, long row, const CPlan& plan) override {
        // The mark is picked by indexing with plan.state; the counter is inSync for IN_SYNC, fail
        // for FAIL and change for any other state.
        static const char* const marks[] = {"=", "~", "!"};
        (plan.state == CPlan::IN_SYNC ? m_counts.inSync : plan.state == CPlan::FAIL ? m_counts.fail : m_counts.change)++;
        // With a class Foo, row 3, action "copy" and target "/x", this gives "~ Foo row 3 copy
        // /x", then ": " and the details when there are any.
        std::string line = std::string(marks[plan.state]) + " " + toUtf8(className) + " row " + std::to_string(row) + " " +
                           toUtf8(plan.action) + " " + toUtf8(plan.target);
        if (!plan.details.empty()) line += ": " + toUtf8(plan.details);
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stdout);

        // The entry carries the same fields as the printed line: the state in flag, the action in
        // id, the target in text and the details as its only parameter.
        CLogEntry e;
        e.type = CLogEntry::PLAN;
        e.className = className;
        e.line = int(row);
        e.flag = plan.state;
        e.id = plan.action;
        e.text = plan.target;
        e.params = {plan.details};
        // Wall-clock milliseconds since the epoch, unlike the steady clock used for the progress
        // display.
        e.tsMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
        m_sink.write(e);
    }

private:
    bool m_active, m_diffs;
    CLogSink& m_sink;
    CCounts m_counts;
};

}  // namespace

std::unique_ptr<IPreview> makePreview(bool active, bool diffs, CLogSink& sink) {
    return std::make_unique<CPreview>(active, diffs, sink);
}

}  // namespace quillon
