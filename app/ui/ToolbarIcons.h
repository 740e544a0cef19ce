// The toolbar's pictures, drawn by the program itself at the button size.
#pragma once

#include <QIcon>

namespace tessa {

// The picture of a toolbar command; a null icon for a command without one.
QIcon ToolbarIcon(int commandId);

}  // namespace tessa
