#include "runtime/localtable.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace quillon {
namespace {

// A cell is where its UTF-8 bytes lie: a block of the arena, the offset in it and the
// length. Eight bytes a cell keep a million rows small.
using Cell = std::uint64_t;
constexpr unsigned kLenBits = 24, kOffBits = 21;
constexpr std::uint64_t kMaxLen = (std::uint64_t(1) << kLenBits) - 1;
constexpr std::size_t kBlock = std::size_t(1) << kOffBits;  // values beyond it get a block of their own
constexpr std::size_t kMaxBlocks = std::size_t(1) << (64 - kLenBits - kOffBits);
constexpr std::size_t kPageBits = 18;  // cells a page: 2 MiB

// Zeroed memory for the arena and the cells. A table's first block comes from the heap, so
// a small table costs what it uses; the blocks of a large one are huge pages where the
// system has them: a million-line document then takes a few dozen page faults, not twenty
// thousand.
class CBlock {
public:
    CBlock(std::size_t size, bool large) {
        if (large) {
            const std::size_t huge = std::size_t(2) << 20, span = ((size + huge - 1) / huge) * huge;
            void* p = ::mmap(nullptr, span + huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p != MAP_FAILED) {
                // Aligned to 2 MiB: the slack before and after goes back at once.
                auto base = reinterpret_cast<std::uintptr_t>(p), aligned = (base + huge - 1) & ~(huge - 1);
                if (aligned > base) ::munmap(p, aligned - base);
                if (base + span + huge > aligned + span) ::munmap(reinterpret_cast<void*>(aligned + span), base + span + huge - aligned - span);
                m_p = reinterpret_cast<char*>(aligned);
                m_mapped = span;
                ::madvise(m_p, span, MADV_HUGEPAGE);
                return;
            }
        }
        m_p = static_cast<char*>(std::calloc(size, 1));
        if (!m_p) throw std::bad_alloc();
    }
    ~CBlock() {
        if (m_mapped) ::munmap(m_p, m_mapped);
        else std::free(m_p);
    }
    CBlock(const CBlock&) = delete;
    CBlock& operator=(const CBlock&) = delete;
    char* get() const { return m_p; }

private:
    char* m_p = nullptr;
    std::size_t m_mapped = 0;
};

// Text bytes in blocks that never move: growing costs no copy of what is there.
class Arena {
public:
    std::string_view bytes(Cell c) const {
        std::size_t len = std::size_t(c & kMaxLen);
        if (!len) return {};
        std::size_t block = std::size_t(c >> (kLenBits + kOffBits)), off = std::size_t((c >> kLenBits) & (kBlock - 1));
        return std::string_view(m_blocks[block]->get() + off, len);
    }
    Cell put(std::string_view v, const iastring& table) {
        if (v.empty()) return 0;
        if (v.size() > kMaxLen) throw EKdException(u"a value of more than 16 MB does not fit the local table " + table);
        if (m_blocks.empty() || v.size() > kBlock - m_used) {
            if (m_blocks.size() >= kMaxBlocks) throw EKdException(u"the local table " + table + u" is full");
            m_blocks.push_back(std::make_unique<CBlock>(std::max(v.size(), kBlock), !m_blocks.empty()));
            m_used = 0;
        }
        std::memcpy(m_blocks.back()->get() + m_used, v.data(), v.size());
        Cell c = (Cell(m_blocks.size() - 1) << (kLenBits + kOffBits)) | (Cell(m_used) << kLenBits) | Cell(v.size());
        // A block of its own is full at once.
        m_used = v.size() > kBlock ? kBlock : m_used + v.size();
        m_bytes += v.size();
        return c;
    }
    std::size_t size() const { return m_bytes; }
    void swap(Arena& o) {
        m_blocks.swap(o.m_blocks);
        std::swap(m_used, o.m_used);
        std::swap(m_bytes, o.m_bytes);
    }

private:
    std::vector<std::unique_ptr<CBlock>> m_blocks;
    std::size_t m_used = 0, m_bytes = 0;
};

// The cells, slot by slot, in pages that never move.
class Cells {
public:
    static constexpr std::size_t kPage = std::size_t(1) << kPageBits;
    Cell& at(std::size_t i) { return page(i >> kPageBits)[i & (kPage - 1)]; }
    Cell at(std::size_t i) const { return page(i >> kPageBits)[i & (kPage - 1)]; }
    void grow(std::size_t n) {
        while (m_pages.size() * kPage < n) m_pages.push_back(std::make_unique<CBlock>(kPage * sizeof(Cell), !m_pages.empty()));
    }
    void clear() { m_pages.clear(); }
    void swap(Cells& o) { m_pages.swap(o.m_pages); }

private:
    Cell* page(std::size_t p) const { return reinterpret_cast<Cell*>(m_pages[p]->get()); }
    std::vector<std::unique_ptr<CBlock>> m_pages;
};

struct Store {
    iastring name;
    iastringlist columns;
    Arena arena;
    std::size_t garbage = 0;
    Cells cells;                         // slot s, column c at s * width + c
    std::vector<bool> deleted;           // per slot
    std::vector<std::uint32_t> front;    // slots put before all others, in the order they came
    std::vector<std::uint32_t> back;     // slots appended
    std::string scratch;                 // a value in UTF-8 on its way in
    unsigned long generation = 1;        // changes whenever cells may point elsewhere

    std::size_t width() const { return columns.size(); }
    std::string_view utf8(const iastring& v) {
        scratch.clear();
        appendUtf8(scratch, v);
        return scratch;
    }
    Cell& cell(std::size_t slot, std::size_t col) { return cells.at(slot * width() + col); }
    std::string_view bytes(std::size_t slot, std::size_t col) const { return arena.bytes(cells.at(slot * width() + col)); }

    // Equal values share their bytes: a cell like one beside it in the row, or like the
    // same column of the slot before (a document's Pattern column), costs nothing.
    Cell store(std::size_t slot, std::size_t col, std::string_view v) {
        if (v.empty()) return 0;
        const std::size_t w = width();
        // Values of one length mostly differ at an end (key000041, key000042): looked at
        // first, that spares a library call per compare.
        auto same = [&](Cell c) {
            if ((c & kMaxLen) != v.size()) return false;
            const std::string_view b = arena.bytes(c);
            return b.back() == v.back() && b.front() == v.front() && b == v;
        };
        for (std::size_t k = 0; k < w; ++k)
            if (k != col && same(cells.at(slot * w + k))) return cells.at(slot * w + k);
        if (slot > 0 && same(cells.at((slot - 1) * w + col))) return cells.at((slot - 1) * w + col);
        return arena.put(v, name);
    }
    void set(std::size_t slot, std::size_t col, std::string_view v) {
        Cell& c = cell(slot, col);
        garbage += std::size_t(c & kMaxLen);
        c = 0;
        c = store(slot, col, v);
        if (garbage > kBlock && garbage > arena.size() / 2) compact();
    }
    std::size_t newSlot() {
        if (deleted.size() >= UINT32_MAX) throw EKdException(u"the local table " + name + u" has too many rows");
        deleted.push_back(false);
        cells.grow(deleted.size() * width());
        return deleted.size() - 1;
    }
    std::size_t column(const iastring& col) {
        auto it = std::find(columns.begin(), columns.end(), col);
        if (it != columns.end()) return std::size_t(it - columns.begin());
        // A new column: every row gets an empty cell for it.
        const std::size_t w = width();
        Cells wider;
        wider.grow(deleted.size() * (w + 1));
        for (std::size_t s = 0; s < deleted.size(); ++s)
            for (std::size_t k = 0; k < w; ++k) wider.at(s * (w + 1) + k) = cells.at(s * w + k);
        cells.swap(wider);
        columns.push_back(col);
        return w;
    }
    void compact() {
        Arena old;
        old.swap(arena);
        garbage = 0;
        ++generation;
        const std::size_t w = width();
        std::vector<std::string_view> row(w);
        for (std::size_t s = 0; s < deleted.size(); ++s) {
            for (std::size_t k = 0; k < w; ++k) {
                Cell& c = cells.at(s * w + k);
                row[k] = deleted[s] ? std::string_view() : old.bytes(c);
                c = 0;
            }
            for (std::size_t k = 0; k < w; ++k) cells.at(s * w + k) = store(s, k, row[k]);
        }
    }
    long slotNumber(bool isFront, std::size_t index) const { return isFront ? -long(index) : long(index) + 1; }
    // The slot of a row number, or -1.
    long slotOf(long number) const {
        if (number >= 1 && std::size_t(number - 1) < back.size()) return long(back[std::size_t(number - 1)]);
        if (number <= 0 && std::size_t(-number) < front.size()) return long(front[std::size_t(-number)]);
        return -1;
    }
};

// One row object serves a whole walk. A value is converted when it is asked for, and a
// value that shares its bytes with the same column of the row before (a document's
// Pattern) is not converted again.
class CLocalRow final : public CIaCounted<IKdbClientRow> {
public:
    explicit CLocalRow(std::shared_ptr<Store> s) : m_s(std::move(s)) {}
    void target(std::size_t slot, long number) {
        m_slot = slot;
        m_number = number;
        fit();
        const bool same = m_generation == m_s->generation;
        m_generation = m_s->generation;
        for (std::size_t i = 0; i < m_have.size(); ++i) {
            const Cell c = m_s->cell(slot, i);
            if (!same || c != m_cells[i]) m_have[i] = false;
            m_cells[i] = c;
        }
    }
    long number() const override { return m_number; }
    std::size_t fieldCount() const override { return m_s->width(); }
    const iastring& fieldName(std::size_t i) const override { return m_s->columns.at(i); }
    const iastring& fieldValue(std::size_t i) const override {
        if (i >= m_s->width()) throw std::out_of_range("no such field");
        if (i >= m_have.size() || m_generation != m_s->generation) const_cast<CLocalRow*>(this)->target(m_slot, m_number);
        if (!m_have[i]) {
            assignFromUtf8(m_values[i], m_s->bytes(m_slot, i));
            m_have[i] = true;
        }
        return m_values[i];
    }
    void setFieldValue(std::size_t i, const iastring& value) override {
        if (i >= m_s->width()) throw std::out_of_range("no such field");
        m_s->set(m_slot, i, m_s->utf8(value));
        target(m_slot, m_number);  // a compaction may have moved every value
        m_values[i] = value;
        m_have[i] = true;
    }
    std::string_view fieldBytes(std::size_t i, std::string&) const override {
        if (i >= m_s->width()) throw std::out_of_range("no such field");
        return m_s->bytes(m_slot, i);
    }
    void setFieldBytes(std::size_t i, std::string_view value) override {
        if (i >= m_s->width()) throw std::out_of_range("no such field");
        m_s->set(m_slot, i, value);
        target(m_slot, m_number);  // a compaction may have moved every value
        fit();
        m_have[i] = false;  // converted when asked for as text
    }

private:
    void fit() {
        const std::size_t w = m_s->width();
        if (m_have.size() == w) return;
        m_have.resize(w, false);
        m_values.resize(w);
        m_cells.resize(w, 0);
    }
    std::shared_ptr<Store> m_s;
    std::size_t m_slot = 0;
    long m_number = 0;
    unsigned long m_generation = 0;
    mutable std::vector<iastring> m_values;
    mutable std::vector<bool> m_have;
    std::vector<Cell> m_cells;  // where the values came from
};

// Visits the rows there were when it was made, first-inserted ones first; rows deleted
// meanwhile are passed over.
class CLocalIterator final : public CIaCounted<IKdbRowIterator> {
public:
    explicit CLocalIterator(std::shared_ptr<Store> s)
        : m_s(s), m_front(s->front.size()), m_total(s->front.size() + s->back.size()), m_row(new CLocalRow(s)) {
        settle();
    }
    bool isDone() const override { return m_k >= m_total; }
    IKdbClientRow& current() override {
        if (isDone()) throw std::out_of_range("row iterator is past the last row");
        return *m_row;
    }
    void next() override {
        ++m_k;
        settle();
    }
    std::size_t size() const override { return m_total; }

private:
    void settle() {
        for (; m_k < m_total; ++m_k) {
            bool isFront = m_k < m_front;
            std::size_t index = isFront ? m_front - 1 - m_k : m_k - m_front;
            std::size_t slot = isFront ? m_s->front[index] : m_s->back[index];
            if (m_s->deleted[slot]) continue;
            m_row->target(slot, m_s->slotNumber(isFront, index));
            return;
        }
    }
    std::shared_ptr<Store> m_s;
    std::size_t m_front, m_total, m_k = 0;
    CIaRef<CLocalRow> m_row;
};

class CLocalTable final : public CIaCounted<IKdbClientTable> {
public:
    CLocalTable(const iastring& name, const iastringlist& columns) : m_s(std::make_shared<Store>()) {
        m_s->name = name;
        for (const auto& c : columns)
            if (std::find(m_s->columns.begin(), m_s->columns.end(), c) == m_s->columns.end()) m_s->columns.push_back(c);
    }
    const iastring& name() const override { return m_s->name; }
    const iastring& condition() const override { return m_condition; }
    iastringlist columns() const override { return m_s->columns; }
    CIaRef<IKdbClientTable> select(const iastring& condition) override {
        if (stringIsEmpty(condition)) return CIaRef<IKdbClientTable>(this);
        throw EKdException(u"the local table " + m_s->name + u" cannot be selected by a condition");
    }
    CIaRef<IKdbClientTable> selectBound(const iastring& condition, const args_t& values) override {
        (void)values;
        return select(condition);
    }
    CIaRef<IKdbRowIterator> rows() override { return CIaRef<IKdbRowIterator>(new CLocalIterator(m_s)); }
    void insertRow(const args_t& values) override { m_s->back.push_back(std::uint32_t(fill(values))); }
    void insertRowFirst(const args_t& values) override { m_s->front.push_back(std::uint32_t(fill(values))); }
    void appendRow(const iastringlist& values) override {
        Store& s = *m_s;
        std::size_t slot = s.newSlot();
        for (std::size_t i = 0; i < values.size() && i < s.width(); ++i) s.cell(slot, i) = s.store(slot, i, s.utf8(values[i]));
        s.back.push_back(std::uint32_t(slot));
    }
    void appendRowBytes(const std::vector<std::string_view>& values) override {
        Store& s = *m_s;
        std::size_t slot = s.newSlot();
        for (std::size_t i = 0; i < values.size() && i < s.width(); ++i) s.cell(slot, i) = s.store(slot, i, values[i]);
        s.back.push_back(std::uint32_t(slot));
    }
    void deleteRow(long number) override {
        long slot = m_s->slotOf(number);
        if (slot < 0 || m_s->deleted[std::size_t(slot)])
            throw EKdException(u"the local table " + m_s->name + u" has no row " + fromUtf8(std::to_string(number)));
        m_s->deleted[std::size_t(slot)] = true;
        for (std::size_t k = 0; k < m_s->width(); ++k) m_s->set(std::size_t(slot), k, {});
    }
    void deleteAllRows() override {
        Store& s = *m_s;
        Arena().swap(s.arena);
        s.garbage = 0;
        ++s.generation;
        s.cells.clear();
        s.deleted.clear();
        s.front.clear();
        s.back.clear();
    }

private:
    static bool stringIsEmpty(const iastring& c) {
        return std::all_of(c.begin(), c.end(), [](char16_t ch) { return ch == u' ' || ch == u'\t' || ch == u'\n'; });
    }
    std::size_t fill(const args_t& values) {
        Store& s = *m_s;
        for (const auto& [k, v] : values) s.column(k);  // new columns first: they widen every row
        std::size_t slot = s.newSlot();
        for (const auto& [k, v] : values) {
            std::size_t col = s.column(k);
            s.cell(slot, col) = s.store(slot, col, s.utf8(v));
        }
        return slot;
    }
    std::shared_ptr<Store> m_s;
    iastring m_condition;
};

}  // namespace

CIaRef<IKdbClientTable> makeLocalTable(const iastring& name, const iastringlist& columns) {
    return CIaRef<IKdbClientTable>(new CLocalTable(name, columns));
}

}  // namespace quillon
