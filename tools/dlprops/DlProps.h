// The dlprops program without its QApplication, so that a test can drive it.
#pragma once

#include <QStringList>

namespace dl::props {

// `arguments` as QApplication gives them, the program's name first. Returns
// the exit status: 0 after OK, 1 after Cancel, 2 when nothing could be shown.
int runDlprops(const QStringList& arguments);

} // namespace dl::props
