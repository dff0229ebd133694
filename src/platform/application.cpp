#include "application.h"

#include <QByteArray>
#include <QtGlobal>

namespace Platform {

void prepareToolkit()
{
    // Everything is drawn by the CPU: loading the X11 OpenGL integration only costs start-up time.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
}

} // namespace Platform
