// The window icon: 32 by 32 pixels, 16 colours, built into the program. The same file is
// installed as the desktop entry's icon.
#pragma once

// clang-format off
#include "tunevox.xpm"
// clang-format on
