// A form as its designer laid it out: a table of rows, one a widget (its
// name, kind, parent, place and size in twips, text and look), and the one
// loop that builds a form's widgets from its table. Form2 and the pages are
// such tables.
#pragma once

#include <QCursor>
#include <QFont>
#include <QRect>

#include <cstddef>
#include <functional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

class QWidget;

namespace dl {

enum class FormKind {
    Picture, // its text is the image file
    Frame,
    Label,
    ElidingLabel, // one line, cut in the middle with "…" when too long, whole in the tooltip
    Link, // a label styled as a link (LinkLabel)
    Progress,
    TextBox,
    Combo, // an editable text with a drop-down list
    CheckBox,
    Button,
};

namespace look {
constexpr unsigned kGreen = 1u << 0; // RGB 0, 128, 0
constexpr unsigned kBlue = 1u << 1; // RGB 0, 0, 255
constexpr unsigned kRight = 1u << 2; // a label's text aligned right
constexpr unsigned kCentre = 1u << 3; // ... or centred
constexpr unsigned kTransparent = 1u << 4; // a label that draws no background
constexpr unsigned kBold = 1u << 5; // in the form's marked font
constexpr unsigned kUnderline = 1u << 6; // in the form's marked font
constexpr unsigned kHand = 1u << 7; // the form's hand pointer over it
constexpr unsigned kBorder = 1u << 8; // a sunken panel instead of its own frame
constexpr unsigned kAutoSize = 1u << 9; // sized to its text, on one line
} // namespace look

struct FormRow {
    const char* name; // its objectName
    FormKind kind;
    const char* parent; // an earlier row; nullptr: the form itself
    int left, top, width, height; // twips
    const char16_t* text;
    unsigned look = 0;
};

// What a form brings to its rows beyond the table.
struct FormStyle {
    double dpi = 96; // at which its twips become pixels
    QFont marked; // the font of its bold and underlined rows
    QCursor hand; // the pointer of its rows that show a hand
};

// 1440 twips to the inch, through twipsToPixels.
QRect twipsRect(double dpi, int left, int top, int width, int height);
QSize twipsSize(double dpi, int width, int height);

// The widgets a table was built into, one for each row, in its order.
class BuiltForm {
public:
    explicit BuiltForm(std::vector<QWidget*> widgets) : widgets_(std::move(widgets)) {}

    // The widget of row `row` as what the row made it; a widget of another
    // class is a table that does not match its form, and throws.
    template <class W = QWidget>
    W* at(std::size_t row) const
    {
        auto* w = dynamic_cast<W*>(widgets_.at(row));
        if (!w)
            throw std::bad_cast();
        return w;
    }
    std::size_t size() const { return widgets_.size(); }

private:
    std::vector<QWidget*> widgets_;
};

// The row named `name`. Called on a constant table with a constant name, a
// name the table lacks does not compile.
constexpr std::size_t rowNamed(std::span<const FormRow> rows, std::string_view name)
{
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (std::string_view(rows[i].name) == name)
            return i;
    throw std::invalid_argument("no row of that name in the form's table");
}

// Every name is given once, and every parent is a row above its children.
constexpr bool isSoundTable(std::span<const FormRow> rows)
{
    for (std::size_t i = 0; i < rows.size(); ++i) {
        bool parentAbove = !rows[i].parent;
        for (std::size_t j = 0; j < i; ++j) {
            if (std::string_view(rows[j].name) == rows[i].name)
                return false;
            if (rows[i].parent && std::string_view(rows[j].name) == rows[i].parent)
                parentAbove = true;
        }
        if (!parentAbove)
            return false;
    }
    return true;
}

// A form's own widget for a row that needs a class of its own, made as a
// child of `parent`; nullptr: the kind's usual widget. The builder then gives
// it the row's name, place, text and look, as it would its own.
using MakeOwnWidget = std::function<QWidget*(const FormRow& row, QWidget* parent)>;

// Creates the rows' widgets as children of `form` (or of their parent rows),
// named, placed and drawn as the table says.
BuiltForm buildForm(QWidget* form, std::span<const FormRow> rows, const FormStyle& style,
                    const MakeOwnWidget& makeOwn = {});

} // namespace dl
