// Unified diffs of two versions of a text file, for previews.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace quillon {

// Whether a line (without its line end) must not be shown; it is shown as "*...".
using LineHidden = std::function<bool(std::string_view line)>;

// The differences of `before` and `after` (bytes as they are) in unified format: "--- name",
// "+++ name", then hunks with `context` lines of context; "" when they are equal. A last
// line without a line end is marked as diff(1) does. Long stretches of change are shown as
// whole blocks rather than searched for the shortest edit.
std::string unifiedDiff(std::string_view before, std::string_view after, const std::string& name,
                        const LineHidden& hidden = {}, std::size_t context = 3);

}  // namespace quillon
