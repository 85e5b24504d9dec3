#include "runtime/localtable.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace quillon {
namespace {

// A cell is where its UTF-8 bytes lie in the table's arena: the offset in the upper bits,
// the length in the lower ones. Eight bytes a cell keep a million rows small.
using Cell = std::uint64_t;
constexpr unsigned kLenBits = 28;
constexpr std::uint64_t kMaxLen = (std::uint64_t(1) << kLenBits) - 1;
constexpr std::uint64_t kMaxOffset = (std::uint64_t(1) << (64 - kLenBits)) - 1;

struct Store {
    iastring name;
    iastringlist columns;
    std::string arena;
    std::size_t garbage = 0;
    std::vector<Cell> cells;             // slot s, column c at s * width + c
    std::vector<bool> deleted;           // per slot
    std::vector<std::uint32_t> front;    // slots put before all others, in the order they came
    std::vector<std::uint32_t> back;     // slots appended

    std::size_t width() const { return columns.size(); }
    std::string_view bytes(Cell c) const { return std::string_view(arena).substr(std::size_t(c >> kLenBits), std::size_t(c & kMaxLen)); }

    Cell put(std::string_view v) {
        if (v.size() > kMaxLen) throw EKdException(u"a value of more than 256 MB does not fit the local table " + name);
        if (arena.size() + v.size() > kMaxOffset) throw EKdException(u"the local table " + name + u" is full");
        Cell c = (Cell(arena.size()) << kLenBits) | Cell(v.size());
        arena.append(v);
        return c;
    }
    // Equal values share their bytes: a cell like one beside it in the row, or like the
    // same column of the slot before (a document's Pattern column), costs nothing.
    Cell store(std::size_t slot, std::size_t col, std::string_view v) {
        if (v.empty()) return 0;
        const std::size_t w = width();
        for (std::size_t k = 0; k < w; ++k) {
            Cell c = cells[slot * w + k];
            if (k != col && (c & kMaxLen) == v.size() && bytes(c) == v) return c;
        }
        if (slot > 0) {
            Cell c = cells[(slot - 1) * w + col];
            if ((c & kMaxLen) == v.size() && bytes(c) == v) return c;
        }
        return put(v);
    }
    void set(std::size_t slot, std::size_t col, std::string_view v) {
        Cell& c = cells[slot * width() + col];
        garbage += std::size_t(c & kMaxLen);
        c = 0;
        c = store(slot, col, v);
        if (garbage > (std::size_t(1) << 20) && garbage > arena.size() / 2) compact();
    }
    std::size_t newSlot() {
        cells.resize(cells.size() + width(), 0);
        deleted.push_back(false);
        if (deleted.size() > UINT32_MAX) throw EKdException(u"the local table " + name + u" has too many rows");
        return deleted.size() - 1;
    }
    std::size_t column(const iastring& col) {
        auto it = std::find(columns.begin(), columns.end(), col);
        if (it != columns.end()) return std::size_t(it - columns.begin());
        // A new column: every row gets an empty cell for it.
        const std::size_t w = width();
        std::vector<Cell> wider;
        wider.reserve(deleted.size() * (w + 1));
        for (std::size_t s = 0; s < deleted.size(); ++s) {
            wider.insert(wider.end(), cells.begin() + std::ptrdiff_t(s * w), cells.begin() + std::ptrdiff_t((s + 1) * w));
            wider.push_back(0);
        }
        cells.swap(wider);
        columns.push_back(col);
        return w;
    }
    void compact() {
        std::string old;
        old.swap(arena);
        garbage = 0;
        const std::size_t w = width();
        std::vector<std::string_view> row(w);
        for (std::size_t s = 0; s < deleted.size(); ++s) {
            for (std::size_t k = 0; k < w; ++k) {
                Cell& c = cells[s * w + k];
                row[k] = deleted[s] ? std::string_view() : std::string_view(old).substr(std::size_t(c >> kLenBits), std::size_t(c & kMaxLen));
                c = 0;
            }
            for (std::size_t k = 0; k < w; ++k) cells[s * w + k] = store(s, k, row[k]);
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

class CLocalRow final : public CIaCounted<IKdbClientRow> {
public:
    explicit CLocalRow(std::shared_ptr<Store> s) : m_s(std::move(s)) {}
    void target(std::size_t slot, long number) {
        m_slot = slot;
        m_number = number;
        m_have.assign(m_s->width(), false);
        m_values.resize(m_s->width());
    }
    long number() const override { return m_number; }
    std::size_t fieldCount() const override { return m_s->width(); }
    const iastring& fieldName(std::size_t i) const override { return m_s->columns.at(i); }
    const iastring& fieldValue(std::size_t i) const override {
        if (i >= m_s->width()) throw std::out_of_range("no such field");
        if (i >= m_have.size()) {
            m_have.resize(m_s->width(), false);
            m_values.resize(m_s->width());
        }
        if (!m_have[i]) {
            m_values[i] = fromUtf8(m_s->bytes(m_s->cells[m_slot * m_s->width() + i]));
            m_have[i] = true;
        }
        return m_values[i];
    }
    void setFieldValue(std::size_t i, const iastring& value) override {
        if (i >= m_s->width()) throw std::out_of_range("no such field");
        m_s->set(m_slot, i, toUtf8(value));
        fieldValue(i);
        m_values[i] = value;
    }

private:
    std::shared_ptr<Store> m_s;
    std::size_t m_slot = 0;
    long m_number = 0;
    mutable std::vector<iastring> m_values;
    mutable std::vector<bool> m_have;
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
        for (std::size_t i = 0; i < values.size() && i < s.width(); ++i) s.cells[slot * s.width() + i] = s.store(slot, i, toUtf8(values[i]));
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
        s.arena.clear();
        s.arena.shrink_to_fit();
        s.garbage = 0;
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
            s.cells[slot * s.width() + col] = s.store(slot, col, toUtf8(v));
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
