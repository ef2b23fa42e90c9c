// The local screen: 80x25 cells of a CP437 character and a PC attribute
// (blink x 128 + background x 16 + foreground), as PC text memory held them.
// Everything shown on the console is written here; the console renders it.
//
// The rows are kept as a ring: a row table maps each screen row to where its
// cells are stored, so scrolling a band of rows turns the table and clears one
// row instead of moving every cell. `at` and `row` go through the table;
// `cells()` hands out the whole screen in row order (putting the storage back
// in order first when a scroll has turned the table), so every reader sees the
// cells exactly as they are shown.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>

namespace varn {

struct Cell {
    std::uint8_t ch = ' ';
    std::uint8_t attr = 7;
    bool operator==(const Cell&) const = default;
};

class LocalScreen {
public:
    static constexpr int kColumns = 80;
    static constexpr int kRows = 25;
    using Cells = std::array<Cell, kColumns * kRows>;

    LocalScreen() { std::iota(rowAt_.begin(), rowAt_.end(), std::uint8_t{0}); }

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

}  // namespace varn
