// The local screen: 80x25 cells of a CP437 character and a PC attribute
// (blink x 128 + background x 16 + foreground), as PC text memory held them.
// Everything shown on the console is written here; the console renders it.
//
// The cells themselves are a ScreenCells: the rows are kept as a ring (a row
// table maps each screen row to where its cells are stored, so scrolling a
// band of rows turns the table and clears one row instead of moving every
// cell); `at` and `row` go through the table; `cells()` hands out the whole
// screen in row order (putting the storage back in order first when a scroll
// has turned the table).
//
// A LocalScreen is those cells as every reader sees them. Text for the screen
// may still be on its way into the cells on another thread (ScreenWrites, the
// local screen's writer); every access through a LocalScreen (the cells, the
// cursor, the attribute, a copy) first lets that text reach the cells, which
// costs one comparison when it has. So the screen is exact for every reader,
// whenever the writing happens.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <ostream>
#include <type_traits>

namespace varn {

struct Cell {
    std::uint8_t ch = ' ';
    std::uint8_t attr = 7;
    bool operator==(const Cell&) const = default;
};

class ScreenCells {
public:
    static constexpr int kColumns = 80;
    static constexpr int kRows = 25;
    using Cells = std::array<Cell, kColumns * kRows>;

    ScreenCells() { std::iota(rowAt_.begin(), rowAt_.end(), std::uint8_t{0}); }

    Cell& at(int row, int col) { return cells_[rowAt_[row] * kColumns + col]; }
    const Cell& at(int row, int col) const { return cells_[rowAt_[row] * kColumns + col]; }
    // The 80 cells of one row, left to right.
    Cell* row(int r) { return &cells_[rowAt_[r] * kColumns]; }
    const Cell* row(int r) const { return &cells_[rowAt_[r] * kColumns]; }

    void clear(std::uint8_t attr = 7) {
        cells_.fill(Cell{' ', attr});
        std::iota(rowAt_.begin(), rowAt_.end(), std::uint8_t{0});
        turned_ = false;
        cursorRow = cursorCol = 0;
    }

    // Rows first..last (0-based, inclusive) move up one; the row left at the
    // bottom of the band is filled with `blank`.
    void scrollUp(int first, int last, Cell blank) {
        const std::uint8_t top = rowAt_[first];
        std::copy(rowAt_.begin() + first + 1, rowAt_.begin() + last + 1, rowAt_.begin() + first);
        rowAt_[last] = top;
        std::fill_n(&cells_[top * kColumns], kColumns, blank);
        turned_ = true;
    }

    int cursorRow = 0;   // 0-24
    int cursorCol = 0;   // 0-79
    bool cursorVisible = true;
    std::uint8_t attribute = 7;  // the attribute of newly written characters

    // The whole screen in row order.
    const Cells& cells() const {
        inOrder();
        return cells_;
    }
    Cells& cells() {
        inOrder();
        return cells_;
    }

private:
    // Puts the storage back in row order; what is shown does not change.
    void inOrder() const {
        if (!turned_) return;
        Cells ordered;
        for (int r = 0; r < kRows; ++r)
            std::copy_n(&cells_[rowAt_[r] * kColumns], kColumns, &ordered[r * kColumns]);
        cells_ = ordered;
        std::iota(rowAt_.begin(), rowAt_.end(), std::uint8_t{0});
        turned_ = false;
    }

    mutable Cells cells_{};
    mutable std::array<std::uint8_t, kRows> rowAt_{};
    mutable bool turned_ = false;
};

// Text on its way into a screen's cells: counted in bytes as it is handed over
// (by the screen's own thread) and as it reaches the cells. catchUp() returns
// once every byte handed over has reached them.
class ScreenWrites {
public:
    static constexpr std::size_t kCacheLine = 64;
    bool inFlight() const {
        return handed_.load(std::memory_order_relaxed) != applied_.load(std::memory_order_acquire);
    }
    virtual void catchUp() = 0;

protected:
    ~ScreenWrites() = default;
    // Not on one cache line: the two threads write one each. (Padding, not
    // alignas: these objects live in the contexts' virtual bases.)
    std::atomic<std::uint64_t> handed_{0};
    char apart_[kCacheLine]{};
    std::atomic<std::uint64_t> applied_{0};
    char after_[kCacheLine]{};
};

// A member of a state that text on its way may still change (the cursor and
// the attribute of a LocalScreen, the interpreter's state): read and written
// like the plain member it stands for, after the owner has caught up
// (Owner::state()).
template <class Owner, class Raw, typename T, T Raw::*Member>
class SyncedField {
public:
    explicit SyncedField(Owner* owner) : owner_(owner) {}
    SyncedField(const SyncedField&) = delete;
    SyncedField& operator=(const SyncedField& other) { return *this = static_cast<T>(other); }

    operator T() const { return owner_->state().*Member; }
    SyncedField& operator=(T value) {
        owner_->state().*Member = value;
        return *this;
    }
    SyncedField& operator+=(T d) { return *this = static_cast<T>(static_cast<T>(*this) + d); }
    SyncedField& operator-=(T d) { return *this = static_cast<T>(static_cast<T>(*this) - d); }
    SyncedField& operator++() { return *this += 1; }
    SyncedField& operator--() { return *this -= 1; }
    T operator++(int) {
        const T old = *this;
        *this += 1;
        return old;
    }
    T operator--(int) {
        const T old = *this;
        *this -= 1;
        return old;
    }
    friend std::ostream& operator<<(std::ostream& os, const SyncedField& f) {
        const T v = f;
        if constexpr (std::is_enum_v<T>) {
            return os << +static_cast<std::underlying_type_t<T>>(v);
        } else {
            return os << +v;
        }
    }

private:
    Owner* owner_;
};

class LocalScreen {
public:
    static constexpr int kColumns = ScreenCells::kColumns;
    static constexpr int kRows = ScreenCells::kRows;
    using Cells = ScreenCells::Cells;

    LocalScreen() = default;
    LocalScreen(const LocalScreen& other) : cells_(other.state()) {}
    LocalScreen& operator=(const LocalScreen& other) {
        if (this != &other) {
            const ScreenCells copy = other.state();
            state() = copy;
        }
        return *this;
    }

    Cell& at(int row, int col) { return state().at(row, col); }
    const Cell& at(int row, int col) const { return state().at(row, col); }
    Cell* row(int r) { return state().row(r); }
    const Cell* row(int r) const { return state().row(r); }
    void clear(std::uint8_t attr = 7) { state().clear(attr); }
    void scrollUp(int first, int last, Cell blank) { state().scrollUp(first, last, blank); }
    const Cells& cells() const { return state().cells(); }
    Cells& cells() { return state().cells(); }

    template <typename T, T ScreenCells::*Member>
    using Field = SyncedField<LocalScreen, ScreenCells, T, Member>;
    Field<int, &ScreenCells::cursorRow> cursorRow{this};
    Field<int, &ScreenCells::cursorCol> cursorCol{this};
    Field<bool, &ScreenCells::cursorVisible> cursorVisible{this};
    Field<std::uint8_t, &ScreenCells::attribute> attribute{this};

    // The cells with every write in flight in them, for reading and writing
    // on the screen's own thread.
    ScreenCells& state() {
        catchUp();
        return cells_;
    }
    const ScreenCells& state() const {
        catchUp();
        return cells_;
    }
    void catchUp() const {
        if (writes_ && writes_->inFlight()) writes_->catchUp();
    }

    // For the writer: who brings text into the cells (null: nobody but this
    // thread), and the cells it writes, without waiting.
    ScreenCells& attachWrites(ScreenWrites* writes) {
        writes_ = writes;
        return cells_;
    }

private:
    // The cells are written by the writer's thread, what is around them is
    // read by the screen's own thread on every access: not on the same cache
    // lines.
    char before_[ScreenWrites::kCacheLine]{};
    ScreenCells cells_;
    char after_[ScreenWrites::kCacheLine]{};
    ScreenWrites* writes_ = nullptr;
};

}  // namespace varn
