#include "window_drawing.h"

#include <QByteArray>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QtGlobal>

namespace reelcard {

bool is_software_renderer(std::string_view renderer) {
    // Mesa's llvmpipe and softpipe, its "Software Rasterizer" (swrast), and Windows' own.
    for (std::string_view name : {"llvmpipe", "softpipe", "Software Rasterizer", "swrast", "GDI Generic",
                                  "Microsoft Basic Render Driver"})
        if (renderer.find(name) != std::string_view::npos) return true;
    return false;
}

void choose_window_drawing() {
#ifdef _WIN32
    return;
#else
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") || qEnvironmentVariableIsSet("QSG_RHI_BACKEND")) return;
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (!context.create() || !context.makeCurrent(&surface)) return;  // no OpenGL: Qt picks its own way
    const auto* name = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    const bool software = name && is_software_renderer(name);
    context.doneCurrent();
    // Read when the first window is drawn.
    if (software) qputenv("QT_QUICK_BACKEND", "software");
#endif
}

}  // namespace reelcard
