#include "host/textdiff.h"

#include <dtl/dtl.hpp>

#include <algorithm>
#include <vector>

namespace quillon {
namespace {

// Lines with their ends: a last line without one differs from the same text with one.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        end = end == std::string_view::npos ? text.size() : end + 1;
        out.push_back(text.substr(0, end));
        text.remove_prefix(end);
    }
    return out;
}

// One step of the edit: a line of both (' '), of before only ('-') or of after only ('+').
struct Step {
    char kind;
    std::size_t a, b;  // positions in before and after (the next ones for '+' and '-')
};

// Beyond this many lines a side, changed stretches are not searched for their shortest edit
// (whose cost grows with length times differences): equal-length stretches are paired line
// by line, others shown as one block.
constexpr std::size_t kSearched = 5000;

void editMiddle(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b, std::size_t a0,
                std::size_t a1, std::size_t b0, std::size_t b1, std::vector<Step>& steps) {
    const std::size_t na = a1 - a0, nb = b1 - b0;
    if (na <= kSearched && nb <= kSearched) {
        std::vector<std::string_view> x(a.begin() + std::ptrdiff_t(a0), a.begin() + std::ptrdiff_t(a1));
        std::vector<std::string_view> y(b.begin() + std::ptrdiff_t(b0), b.begin() + std::ptrdiff_t(b1));
        dtl::Diff<std::string_view, std::vector<std::string_view>> diff(x, y);
        diff.compose();
        std::size_t i = a0, j = b0;
        const std::size_t first = steps.size();
        for (const auto& [line, info] : diff.getSes().getSequence()) {
            (void)line;
            if (info.type == dtl::SES_COMMON) steps.push_back({' ', i++, j++});
            else if (info.type == dtl::SES_DELETE) steps.push_back({'-', i++, j});
            else steps.push_back({'+', i, j++});
        }
        // Within a run of changes the old lines come first, as diff(1) shows them.
        for (auto run = steps.begin() + std::ptrdiff_t(first); run != steps.end();) {
            if (run->kind == ' ') {
                ++run;
                continue;
            }
            auto end = std::find_if(run, steps.end(), [](const Step& st) { return st.kind == ' '; });
            const std::size_t a = run->a, b = run->b;
            std::stable_partition(run, end, [](const Step& st) { return st.kind == '-'; });
            // Positions follow the new order.
            std::size_t ia = a, jb = b;
            for (auto k = run; k != end; ++k) {
                if (k->kind == '-') *k = {'-', ia++, jb};
                else *k = {'+', ia, jb++};
            }
            run = end;
        }
        return;
    }
    if (na == nb) {
        for (std::size_t k = 0; k < na; ++k) {
            if (a[a0 + k] == b[b0 + k]) {
                steps.push_back({' ', a0 + k, b0 + k});
            } else {
                steps.push_back({'-', a0 + k, b0 + k});
                steps.push_back({'+', a0 + k + 1, b0 + k});
            }
        }
        return;
    }
    for (std::size_t i = a0; i < a1; ++i) steps.push_back({'-', i, b0});
    for (std::size_t j = b0; j < b1; ++j) steps.push_back({'+', a1, j});
}

void appendRange(std::string& out, std::size_t start, std::size_t count) {
    // Lines count from 1; an empty range names the line before it.
    out += std::to_string(count ? start + 1 : start);
    if (count != 1) out += ',' + std::to_string(count);
}

}  // namespace

std::string unifiedDiff(std::string_view before, std::string_view after, const std::string& name, const LineHidden& hidden,
                        std::size_t context) {
    if (before == after) return {};
    const auto a = splitLines(before), b = splitLines(after);
    std::size_t pre = 0, post = 0;
    while (pre < a.size() && pre < b.size() && a[pre] == b[pre]) ++pre;
    while (post < a.size() - pre && post < b.size() - pre && a[a.size() - 1 - post] == b[b.size() - 1 - post]) ++post;
    std::vector<Step> steps;
    // Only the context around the change is needed of the common ends.
    const std::size_t lead = std::min(pre, context), trail = std::min(post, context);
    for (std::size_t k = pre - lead; k < pre; ++k) steps.push_back({' ', k, k});
    editMiddle(a, b, pre, a.size() - post, pre, b.size() - post, steps);
    for (std::size_t k = 0; k < trail; ++k) steps.push_back({' ', a.size() - post + k, b.size() - post + k});

    std::string out = "--- " + name + "\n+++ " + name + "\n";
    auto line = [&](char kind, std::string_view text) {
        const bool ended = !text.empty() && text.back() == '\n';
        if (ended) text.remove_suffix(1);
        out += kind;
        if (hidden && hidden(text)) out += "*...";
        else out += text;
        out += '\n';
        if (!ended) out += "\\ No newline at end of file\n";
    };
    // Hunks: changes closer than twice the context share one.
    for (std::size_t s = 0; s < steps.size();) {
        const std::size_t s0 = s;
        while (s < steps.size() && steps[s].kind == ' ') ++s;
        if (s == steps.size()) break;
        const std::size_t begin = s;
        std::size_t end = s, quiet = 0;
        for (std::size_t k = s; k < steps.size(); ++k) {
            if (steps[k].kind != ' ') {
                end = k + 1;
                quiet = 0;
            } else if (++quiet > 2 * context) {
                break;
            }
        }
        // The hunk before ended more than the context away.
        const std::size_t from = begin - std::min(begin - s0, context);
        const std::size_t last = std::min(steps.size(), end + context);
        std::size_t na = 0, nb = 0;
        for (std::size_t k = from; k < last; ++k) {
            na += steps[k].kind != '+';
            nb += steps[k].kind != '-';
        }
        out += "@@ -";
        appendRange(out, steps[from].a, na);
        out += " +";
        appendRange(out, steps[from].b, nb);
        out += " @@\n";
        for (std::size_t k = from; k < last; ++k) {
            const Step& st = steps[k];
            line(st.kind, st.kind == '+' ? b[st.b] : a[st.a]);
        }
        s = last;
    }
    return out;
}

}  // namespace quillon
