// Capture and comparison of the host-visible GL state around plugin calls.
#include "host/GLState.h"

#include <sstream>

namespace fxhost {

// Leaves capabilities, bindings and errors alone apart from the active texture unit, which the
// loop has to move and then puts back. Entries not read keep the defaults of the struct, so two
// snapshots from one context agree on them.
GLStateSnapshot GLStateSnapshot::Capture() {
    GLStateSnapshot s;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &s.drawFramebuffer);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &s.readFramebuffer);
    glGetIntegerv(GL_VIEWPORT, s.viewport);
    glGetIntegerv(GL_CURRENT_PROGRAM, &s.program);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &s.vertexArray);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &s.arrayBuffer);
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &s.pixelPackBuffer);
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &s.pixelUnpackBuffer);
    // Must be read before the loop below, which switches units; the saved value is what puts the
    // unit back afterwards.
    glGetIntegerv(GL_ACTIVE_TEXTURE, &s.activeTexture);
    GLint maxUnits = 0;
    glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &maxUnits);
    // A driver offering 80 units has just the first 16 read. With fewer than 16, the remaining
    // entries stay 0 in each snapshot and so compare as equal.
    const int units = maxUnits < kUnits ? maxUnits : kUnits;
    for (int i = 0; i < units; ++i) {
        glActiveTexture(GL_TEXTURE0 + i);
        // This query answers for the active unit alone, hence the glActiveTexture call before it.
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &s.texture2D[i]);
    }
    glActiveTexture(static_cast<GLenum>(s.activeTexture));
    s.blend = glIsEnabled(GL_BLEND);
    s.depthTest = glIsEnabled(GL_DEPTH_TEST);
    s.scissorTest = glIsEnabled(GL_SCISSOR_TEST);
    s.cullFace = glIsEnabled(GL_CULL_FACE);
    glGetBooleanv(GL_COLOR_WRITEMASK, s.colorMask);
    return s;
}

// Writes back the whole snapshot without looking at what changed, so it needs the context the
// snapshot came from to be current.
void GLStateSnapshot::Restore() const {
    // The two targets are bound separately because GL_FRAMEBUFFER would set both to one name, and
    // a host may draw to one framebuffer while reading from another.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawFramebuffer));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFramebuffer));
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    glUseProgram(static_cast<GLuint>(program));
    glBindVertexArray(static_cast<GLuint>(vertexArray));
    // This binding belongs to the context and not to the vertex array object, so it is restored on
    // its own.
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(arrayBuffer));
    // With a pack or unpack buffer left bound, GL takes the pointers of later pixel reads and
    // uploads as offsets into that buffer.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(pixelPackBuffer));
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(pixelUnpackBuffer));
    for (int i = 0; i < kUnits; ++i) {
        glActiveTexture(GL_TEXTURE0 + i);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture2D[i]));
    }
    // Has to follow the loop, which ends with the last checked unit active.
    glActiveTexture(static_cast<GLenum>(activeTexture));
    auto set = [](GLenum cap, GLboolean on) { on ? glEnable(cap) : glDisable(cap); };
    set(GL_BLEND, blend);
    set(GL_DEPTH_TEST, depthTest);
    set(GL_SCISSOR_TEST, scissorTest);
    set(GL_CULL_FACE, cullFace);
    glColorMask(colorMask[0], colorMask[1], colorMask[2], colorMask[3]);
}

namespace {
// Adds nothing when the values match. A program changed from 0 to 7 by a call named "Draw" gives
// "Draw left the current program at 7, the host had 0".
void Differs(std::vector<std::string>& out, const std::string& call, const char* what, GLint before,
             GLint after) {
    if (before == after) return;
    std::ostringstream m;
    m << call << " left " << what << " at " << after << ", the host had " << before;
    out.push_back(m.str());
}

// Sees just the value after the call, so a capability the call switched off is not reported here.
void LeftOn(std::vector<std::string>& out, const std::string& call, const char* what, GLboolean after) {
    if (after) out.push_back(call + " left " + what + " enabled");
}
}  // namespace

// Here `b` is the state before the call and `a` the state after it. An empty result means none of
// the checks below found anything; sentences come out in the order of the checks.
std::vector<std::string> CompareGLState(const GLStateSnapshot& b, const GLStateSnapshot& a,
                                        const std::string& call) {
    std::vector<std::string> out;
    Differs(out, call, "the draw framebuffer binding", b.drawFramebuffer, a.drawFramebuffer);
    Differs(out, call, "the read framebuffer binding", b.readFramebuffer, a.readFramebuffer);
    // The four numbers are judged together, so a call that changes several of them yields one
    // sentence.
    if (b.viewport[0] != a.viewport[0] || b.viewport[1] != a.viewport[1] || b.viewport[2] != a.viewport[2] ||
        b.viewport[3] != a.viewport[3]) {
        std::ostringstream m;
        m << call << " left the viewport at (" << a.viewport[0] << ", " << a.viewport[1] << ", " << a.viewport[2]
          << ", " << a.viewport[3] << "), the host had (" << b.viewport[0] << ", " << b.viewport[1] << ", "
          << b.viewport[2] << ", " << b.viewport[3] << ")";
        out.push_back(m.str());
    }
    Differs(out, call, "the current program", b.program, a.program);
    Differs(out, call, "the vertex array binding", b.vertexArray, a.vertexArray);
    Differs(out, call, "the array buffer binding", b.arrayBuffer, a.arrayBuffer);
    Differs(out, call, "the pixel pack buffer binding", b.pixelPackBuffer, a.pixelPackBuffer);
    Differs(out, call, "the pixel unpack buffer binding", b.pixelUnpackBuffer, a.pixelUnpackBuffer);
    // Units are printed relative to GL_TEXTURE0, so GL_TEXTURE3 reads as 3 and not as the enum
    // value 33987.
    if (b.activeTexture != a.activeTexture) {
        std::ostringstream m;
        m << call << " left the active texture unit at " << (a.activeTexture - GL_TEXTURE0) << ", the host had "
          << (b.activeTexture - GL_TEXTURE0);
        out.push_back(m.str());
    }
    for (int i = 0; i < GLStateSnapshot::kUnits; ++i) {
        if (b.texture2D[i] == a.texture2D[i]) continue;
        std::ostringstream m;
        m << call << " left texture " << a.texture2D[i] << " bound to GL_TEXTURE_2D on unit " << i
          << ", the host had " << b.texture2D[i];
        out.push_back(m.str());
    }
    LeftOn(out, call, "GL_BLEND", a.blend);
    LeftOn(out, call, "GL_DEPTH_TEST", a.depthTest);
    LeftOn(out, call, "GL_SCISSOR_TEST", a.scissorTest);
    // Unlike the three above, culling is reported only if the call turned it on; a host that had
    // it on gets no complaint, and neither does a call that turns it off.
    if (a.cullFace != b.cullFace) LeftOn(out, call, "GL_CULL_FACE", a.cullFace);
    for (int c = 0; c < 4; ++c) {
        if (a.colorMask[c] != b.colorMask[c]) {
            out.push_back(call + " changed the colour write mask");
            // One sentence covers the mask, however many channels changed.
            break;
        }
    }
    return out;
}

const char* GLErrorName(GLenum error) {
    switch (error) {
        case GL_INVALID_ENUM: return "GL_INVALID_ENUM";
        case GL_INVALID_VALUE: return "GL_INVALID_VALUE";
        case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION";
        case GL_INVALID_FRAMEBUFFER_OPERATION: return "GL_INVALID_FRAMEBUFFER_OPERATION";
        case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY";
        case GL_STACK_UNDERFLOW: return "GL_STACK_UNDERFLOW";
        case GL_STACK_OVERFLOW: return "GL_STACK_OVERFLOW";
        default: return "unknown GL error";
    }
}

// Each glGetError call returns one recorded error and clears it, so the loop asks again until
// GL_NO_ERROR. Errors beyond the bound stay pending.
std::vector<std::string> DrainGLErrors() {
    std::vector<std::string> out;
    // Bounded: a lost context can report an error on every call.
    for (int i = 0; i < 32; ++i) {
        const GLenum e = glGetError();
        if (e == GL_NO_ERROR) break;
        std::ostringstream m;
        // The code is printed in hex, as in GL headers: "GL_INVALID_ENUM (0x500)".
        m << GLErrorName(e) << " (0x" << std::hex << e << ")";
        out.push_back(m.str());
    }
    return out;
}

}  // namespace fxhost
