// One updating line on stderr while a large archive is extracted: entries so far, the
// bytes of the archive read of its size, the rate and the time left; from a second on. Nothing at all unless stderr is a terminal, so
// logs and pipes never see it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tormex {

class Progress {
public:
    Progress(std::string name, std::int64_t archiveSize);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Redraws at most ten times a second.
    void update(std::int64_t entries, std::int64_t bytesRead);
    // Takes the line off the terminal before other output is written there.
    void clear();
    // Draws the last state and ends the line.
    void finish(std::int64_t entries, std::int64_t bytesRead);

private:
    void draw(std::int64_t entries, std::int64_t bytesRead);

    bool m_on;
    bool m_drawn = false;
    std::string m_name;
    std::int64_t m_size;
    std::chrono::steady_clock::time_point m_start, m_next;
};

}  // namespace tormex
