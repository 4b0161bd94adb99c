// The window's pictures, drawn at run time so that the program ships no image files.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace vt::icons {
QIcon clock();             // the clock icon that opens the clock settings panel
QIcon expand();            // opens a list
QIcon collapse();          // closes a list
QPixmap product(int size); // the about panel's picture and the window icon
} // namespace vt::icons
