// The pages' forms as tables of rows in twips (one row a widget: its kind,
// place, text and font), the loop that builds a page from its table, and the
// one twips-to-pixels rule.
#pragma once

#include "platform/qt/QtText.h"

#include <QRect>

#include <span>

class QWidget;

namespace dl::pages {

QRect twipsRect(const QWidget* widget, int left, int top, int width, int height);

enum class ItemKind { Label, Link, TextBox, Combo, CheckBox, Button };

struct FormItem {
    const char* name;
    ItemKind kind;
    int left, top, width, height; // twips
    const char16_t* text;
    bool autoSize = false; // a label that sizes itself to its text
    const char* fontFamily = nullptr; // nullptr: the page's font
    double pointSize = 0;
    bool bold = false;
};

// The pages were drawn for an 8-point sans serif on a light surface: the
// desktop's sans serif at that size, on that surface whatever the theme.
void usePageFont(QWidget* page);

// Creates the items as children of `form`, named and placed as the table says.
void buildForm(QWidget* form, std::span<const FormItem> items);

} // namespace dl::pages
