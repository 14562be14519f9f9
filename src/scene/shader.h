// The shadow program of the camera pass and the extension functions it and
// the frame renderer call, fetched by name from the GL driver.
#pragma once

#include <cstdint>

#include "scene/gl_api.h"

namespace zorvi {

extern const char kVertexShaderSource[];
extern const char kFragmentShaderSource[];

struct ShaderEntryPoints {
    PFNGLACTIVETEXTUREARBPROC glActiveTextureARB;
    PFNGLCREATESHADEROBJECTARBPROC glCreateShaderObjectARB;
    PFNGLSHADERSOURCEARBPROC glShaderSourceARB;
    PFNGLCOMPILESHADERARBPROC glCompileShaderARB;
    PFNGLCREATEPROGRAMOBJECTARBPROC glCreateProgramObjectARB;
    PFNGLATTACHOBJECTARBPROC glAttachObjectARB;
    PFNGLLINKPROGRAMARBPROC glLinkProgramARB;
    PFNGLUSEPROGRAMOBJECTARBPROC glUseProgramObjectARB;
    PFNGLGETUNIFORMLOCATIONARBPROC glGetUniformLocationARB;
    PFNGLUNIFORM1IARBPROC glUniform1iARB;
};

struct ShadowProgram {
    ShaderEntryPoints gl;
    uint32_t vertexShader;
    uint32_t fragmentShader;
    uint32_t shadowProgram;
};

// Fills the entry points through the platform's lookup and clears the
// handles. Needs a current GL context.
void loadShaderExtensions(ShadowProgram& program);

// Compiles and links the two shaders; leaves no program in use. Compile and
// link results are not examined: a broken driver draws what it can.
void buildShadowProgram(ShadowProgram& program);

}  // namespace zorvi
