// What the pages' forms share beyond the forms' builder: their font and
// surface, and check boxes whose captions wrap.
#pragma once

#include "platform/qt/FormTable.h"

#include <span>

class QWidget;

namespace dl::pages {

// The pages were drawn for an 8-point sans serif on a light surface: the
// desktop's sans serif at that size, on that surface whatever the theme.
void usePageFont(QWidget* page);

// The dots per inch a page's twips are drawn at: those of the frame that
// shows it.
double pageDpi(const QWidget* page);

// Builds a page's table (as buildForm, at the page's dots per inch), with
// check boxes whose captions wrap and that grow downward until their whole
// caption shows.
BuiltForm buildPage(QWidget* page, std::span<const FormRow> rows, FormStyle style = {});

} // namespace dl::pages
