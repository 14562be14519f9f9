/*
 * Holds the GLSL sources of the shadow program and turns them into a linked program object through
 * ARB entry points looked up at run time. loadShaderExtensions has to run first, because
 * buildShadowProgram calls through the pointers it fills. The resulting handles stay in
 * ShadowProgram.
 */
#include "scene/shader.h"

#include "platform/window.h"

namespace zorvi {

// Version 1.10 of the shading language (no version line). The vertex shader
// passes the colour through unlit and maps the eye-space vertex into the
// shadow map; the fragment shader keeps 0.9 of the colour where the light's
// depth lies nearer, but only inside the map's square.
const char kVertexShaderSource[] =
    "varying vec4 projCoord;void main(){vec4 realPos=gl_ModelViewMatrix*gl_Vertex;"
    "projCoord=gl_TextureMatrix[0]*realPos;gl_FrontColor=gl_Color;gl_Position=ftransform();}";

// A comparison result of 0 gives 0.9, and a result of 1 gives 1.9, clamped to 1.0. shadow2DProj
// divides by w itself; coordPos repeats the division for the test against the square. The literals
// join into a single line, so a // comment inside them would swallow the rest.
const char kFragmentShaderSource[] =
    "uniform sampler2DShadow shadowMap;varying vec4 projCoord;void main(){const float "
    "kTransparency=0.9;vec4 color=gl_Color;float rValue=shadow2DProj(shadowMap,projCoord).r+"
    "kTransparency;rValue=clamp(rValue,0.0,1.0);vec3 coordPos=projCoord.xyz/projCoord.w;"
    "if(coordPos.x >= 0.0 && coordPos.y >= 0.0 && coordPos.x <= 1.0 && coordPos.y <= 1.0 )"
    "{gl_FragColor=color*rValue;}else{gl_FragColor=color;}}";

namespace {

// The cast takes its type from the field passed in. The compiler cannot check that the name string
// belongs to that field.
template <typename Function>
void fetch(Function& function, const char* name) {
    function = reinterpret_cast<Function>(glEntryPoint(name));
}

}  // namespace

void loadShaderExtensions(ShadowProgram& program) {
    ShaderEntryPoints& gl = program.gl;
    fetch(gl.glActiveTextureARB, "glActiveTextureARB");
    fetch(gl.glCreateShaderObjectARB, "glCreateShaderObjectARB");
    fetch(gl.glShaderSourceARB, "glShaderSourceARB");
    fetch(gl.glCompileShaderARB, "glCompileShaderARB");
    fetch(gl.glCreateProgramObjectARB, "glCreateProgramObjectARB");
    fetch(gl.glAttachObjectARB, "glAttachObjectARB");
    fetch(gl.glLinkProgramARB, "glLinkProgramARB");
    fetch(gl.glUseProgramObjectARB, "glUseProgramObjectARB");
    fetch(gl.glGetUniformLocationARB, "glGetUniformLocationARB");
    fetch(gl.glUniform1iARB, "glUniform1iARB");
    // Clearing the handles deletes nothing in GL, so calling this after buildShadowProgram would
    // lose track of its objects.
    program.vertexShader = 0;
    program.fragmentShader = 0;
    program.shadowProgram = 0;
}

void buildShadowProgram(ShadowProgram& program) {
    const ShaderEntryPoints& gl = program.gl;
    program.vertexShader = gl.glCreateShaderObjectARB(GL_VERTEX_SHADER_ARB);
    program.fragmentShader = gl.glCreateShaderObjectARB(GL_FRAGMENT_SHADER_ARB);
    const GLcharARB* vertexSource = kVertexShaderSource;
    const GLcharARB* fragmentSource = kFragmentShaderSource;
    // With a null length array GL reads the source up to its terminating zero.
    gl.glShaderSourceARB(program.vertexShader, 1, &vertexSource, nullptr);
    gl.glShaderSourceARB(program.fragmentShader, 1, &fragmentSource, nullptr);
    gl.glCompileShaderARB(program.vertexShader);
    gl.glCompileShaderARB(program.fragmentShader);
    program.shadowProgram = gl.glCreateProgramObjectARB();
    gl.glAttachObjectARB(program.shadowProgram, program.vertexShader);
    gl.glAttachObjectARB(program.shadowProgram, program.fragmentShader);
    gl.glLinkProgramARB(program.shadowProgram);
    gl.glUseProgramObjectARB(0);
}

}  // namespace zorvi
