// The GL, GLU and extension declarations the scene code uses, with the system
// header Windows needs before them.
#pragma once

#ifdef _WIN32
#include "platform/windows_api.h"
#endif
#include <GL/gl.h>
#include <GL/glu.h>
#include <GL/glext.h>
