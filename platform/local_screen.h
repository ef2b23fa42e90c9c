// The local screen: 80x25 cells of a CP437 character and a PC attribute
// (blink x 128 + background x 16 + foreground), as PC text memory held them.
// Everything shown on the console is written here; the console renders it.
#pragma once

#include <array>
#include <cstdint>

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

    Cell& at(int row, int col) { return cells_[row * kColumns + col]; }
    const Cell& at(int row, int col) const { return cells_[row * kColumns + col]; }

    void clear(std::uint8_t attr = 7) {
        cells_.fill(Cell{' ', attr});
        cursorRow = cursorCol = 0;
    }

    int cursorRow = 0;   // 0-24
    int cursorCol = 0;   // 0-79
    bool cursorVisible = true;
    std::uint8_t attribute = 7;  // the attribute of newly written characters

    const std::array<Cell, kColumns * kRows>& cells() const { return cells_; }
    std::array<Cell, kColumns * kRows>& cells() { return cells_; }

private:
    std::array<Cell, kColumns * kRows> cells_{};
};

}  // namespace varn
