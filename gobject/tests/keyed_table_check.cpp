// The checks that keep a table in line with its enum catch the drift they
// are there for: rows out of order, and a row left out of a table sized by
// the enum's count. Compiled only; a check that fails fails the build.
#include "gobject/KeyedTable.h"

namespace {

using namespace dl::binding;

enum class Key { A, B, C, Count };

struct Row {
    Key key;
    int value;
};

constexpr std::array<Row, kKeyCount<Key>> kInOrder{{{Key::A, 1}, {Key::B, 2}, {Key::C, 3}}};
constexpr std::array<Row, kKeyCount<Key>> kSwapped{{{Key::A, 1}, {Key::C, 3}, {Key::B, 2}}};
constexpr std::array<Row, kKeyCount<Key>> kRowLeftOut{{{Key::A, 1}, {Key::C, 3}}};

static_assert(keyedInOrder(kInOrder));
static_assert(!keyedInOrder(kSwapped));
static_assert(!keyedInOrder(kRowLeftOut));

} // namespace
