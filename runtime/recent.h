// The last few values made from a text, found again by the text: a run writes the same
// handful of names on every log line, and each is made once while it stays in use.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "host/iastring.h"

namespace quillon {

template <class T, std::size_t N = 16>
class CRecentByText {
public:
    // The value made for `text`, by `make(text)` when it is not among the last N.
    template <class Make>
    const T& of(std::u16string_view text, Make&& make) {
        for (const Slot& s : m_slots)
            if (s.made && sameText(s.text, text)) return s.value;
        Slot& s = m_slots[m_next++ % N];
        s.text.assign(text);
        s.value = make(text);
        s.made = true;
        return s.value;
    }

private:
    struct Slot {
        iastring text;
        T value{};
        bool made = false;
    };
    std::array<Slot, N> m_slots;
    std::size_t m_next = 0;
};

}  // namespace quillon
