// How the window is drawn: through the graphics card, or, where OpenGL is only a software
// rasterizer (a virtual machine, a remote desktop, no driver), by Qt Quick's own software
// renderer, which draws the same window for a fraction of the processor time.
#pragma once

#include <string_view>

namespace reelcard {

// Whether an OpenGL renderer name (GL_RENDERER) is a rasterizer running on the processor.
bool is_software_renderer(std::string_view renderer);

// Chooses Qt Quick's software renderer when OpenGL is drawn by the processor, unless the user
// chose a renderer (QT_QUICK_BACKEND, QSG_RHI_BACKEND). Call after the application object
// exists and before the first window is made. Windows draws through Direct3D, whose own
// software fallback is left to Qt.
void choose_window_drawing();

}  // namespace reelcard
