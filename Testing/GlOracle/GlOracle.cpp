// The oracle's GL: every entry point comes from eglGetProcAddress, so only libEGL is linked.
#include "Testing/GlOracle/GlOracle.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glcorearb.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define OV_ORACLE_LSAN 1
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Testing {

namespace {

// Mesa's compiled shaders keep blocks the leak checker cannot trace back (no symbols, no frame
// pointers): what the oracle's calls allocate is not ours to report. Under the sanitizers
// llvmpipe also rasterizes on the calling thread, so every allocation falls under this scope.
struct CMesaScope {
#ifdef OV_ORACLE_LSAN
    CMesaScope() { __lsan_disable(); }
    ~CMesaScope() { __lsan_enable(); }
#endif
};

}  // namespace

#define OV_GL_FUNCTIONS(X)                                                                        \
    X(PFNGLGETSTRINGPROC, GetString) X(PFNGLGENFRAMEBUFFERSPROC, GenFramebuffers)                 \
    X(PFNGLBINDFRAMEBUFFERPROC, BindFramebuffer) X(PFNGLGENRENDERBUFFERSPROC, GenRenderbuffers)   \
    X(PFNGLBINDRENDERBUFFERPROC, BindRenderbuffer)                                                \
    X(PFNGLRENDERBUFFERSTORAGEPROC, RenderbufferStorage)                                          \
    X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, FramebufferRenderbuffer)                                  \
    X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, CheckFramebufferStatus) X(PFNGLVIEWPORTPROC, Viewport)     \
    X(PFNGLCLEARCOLORPROC, ClearColor) X(PFNGLCLEARDEPTHPROC, ClearDepth)                         \
    X(PFNGLCLEARSTENCILPROC, ClearStencil) X(PFNGLCLEARPROC, Clear)                               \
    X(PFNGLCREATESHADERPROC, CreateShader) X(PFNGLSHADERSOURCEPROC, ShaderSource)                 \
    X(PFNGLCOMPILESHADERPROC, CompileShader) X(PFNGLGETSHADERIVPROC, GetShaderiv)                 \
    X(PFNGLGETSHADERINFOLOGPROC, GetShaderInfoLog) X(PFNGLCREATEPROGRAMPROC, CreateProgram)       \
    X(PFNGLATTACHSHADERPROC, AttachShader) X(PFNGLLINKPROGRAMPROC, LinkProgram)                   \
    X(PFNGLGETPROGRAMIVPROC, GetProgramiv) X(PFNGLGETPROGRAMINFOLOGPROC, GetProgramInfoLog)       \
    X(PFNGLUSEPROGRAMPROC, UseProgram) X(PFNGLDELETESHADERPROC, DeleteShader)                     \
    X(PFNGLDELETEPROGRAMPROC, DeleteProgram) X(PFNGLGENVERTEXARRAYSPROC, GenVertexArrays)         \
    X(PFNGLBINDVERTEXARRAYPROC, BindVertexArray) X(PFNGLGENBUFFERSPROC, GenBuffers)               \
    X(PFNGLBINDBUFFERPROC, BindBuffer) X(PFNGLBUFFERDATAPROC, BufferData)                         \
    X(PFNGLVERTEXATTRIBPOINTERPROC, VertexAttribPointer)                                          \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, EnableVertexAttribArray) X(PFNGLDRAWARRAYSPROC, DrawArrays) \
    X(PFNGLENABLEPROC, Enable) X(PFNGLDISABLEPROC, Disable)                                       \
    X(PFNGLBLENDFUNCSEPARATEPROC, BlendFuncSeparate)                                              \
    X(PFNGLBLENDEQUATIONSEPARATEPROC, BlendEquationSeparate) X(PFNGLBLENDCOLORPROC, BlendColor)   \
    X(PFNGLDEPTHFUNCPROC, DepthFunc) X(PFNGLDEPTHMASKPROC, DepthMask)                             \
    X(PFNGLSTENCILFUNCPROC, StencilFunc) X(PFNGLSTENCILOPPROC, StencilOp)                         \
    X(PFNGLSTENCILMASKPROC, StencilMask) X(PFNGLCOLORMASKPROC, ColorMask)                         \
    X(PFNGLSCISSORPROC, Scissor) X(PFNGLPOLYGONOFFSETPROC, PolygonOffset)                         \
    X(PFNGLGENTEXTURESPROC, GenTextures) X(PFNGLBINDTEXTUREPROC, BindTexture)                     \
    X(PFNGLDELETETEXTURESPROC, DeleteTextures) X(PFNGLTEXIMAGE2DPROC, TexImage2D)                 \
    X(PFNGLTEXIMAGE3DPROC, TexImage3D) X(PFNGLTEXPARAMETERIPROC, TexParameteri)                   \
    X(PFNGLTEXPARAMETERFPROC, TexParameterf) X(PFNGLTEXPARAMETERFVPROC, TexParameterfv)           \
    X(PFNGLACTIVETEXTUREPROC, ActiveTexture) X(PFNGLGETUNIFORMLOCATIONPROC, GetUniformLocation)   \
    X(PFNGLUNIFORM1IPROC, Uniform1i) X(PFNGLUNIFORM1FPROC, Uniform1f)                             \
    X(PFNGLUNIFORM2FPROC, Uniform2f) X(PFNGLREADPIXELSPROC, ReadPixels)                           \
    X(PFNGLUNIFORM4FPROC, Uniform4f) X(PFNGLDRAWBUFFERSPROC, DrawBuffers)                         \
    X(PFNGLREADBUFFERPROC, ReadBuffer)                                                            \
    X(PFNGLPIXELSTOREIPROC, PixelStorei) X(PFNGLFINISHPROC, Finish)                               \
    X(PFNGLGENQUERIESPROC, GenQueries) X(PFNGLBEGINQUERYPROC, BeginQuery)                         \
    X(PFNGLENDQUERYPROC, EndQuery) X(PFNGLGETQUERYOBJECTUI64VPROC, GetQueryObjectui64v)           \
    X(PFNGLCLIPCONTROLPROC, ClipControl) X(PFNGLDELETEBUFFERSPROC, DeleteBuffers)                 \
    X(PFNGLDELETEVERTEXARRAYSPROC, DeleteVertexArrays) X(PFNGLDELETEQUERIESPROC, DeleteQueries)    \
    X(PFNGLCOMPRESSEDTEXIMAGE2DPROC, CompressedTexImage2D) X(PFNGLGETTEXIMAGEPROC, GetTexImage)

struct CGlOracle::CImpl {
#define OV_GL_MEMBER(type, name) type name = nullptr;
    OV_GL_FUNCTIONS(OV_GL_MEMBER)
#undef OV_GL_MEMBER
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    GLuint framebuffer = 0, colours[4] = {}, depth = 0, vao = 0, buffer = 0, query = 0;
    u32 width = 0, height = 0, targets = 1;
    u64 samples = 0;

    GLuint Compile(GLenum kind, const std::string& source, std::string* log) {
        GLuint s = CreateShader(kind);
        const char* text = source.c_str();
        ShaderSource(s, 1, &text, nullptr);
        CompileShader(s);
        GLint ok = 0;
        GetShaderiv(s, GL_COMPILE_STATUS, &ok);
        if (!ok) {
            char buffer[2048] = {};
            GetShaderInfoLog(s, sizeof buffer - 1, nullptr, buffer);
            *log = buffer;
            DeleteShader(s);
            return 0;
        }
        return s;
    }
};

CGlOracle::CGlOracle() : m_impl(std::make_unique<CImpl>()) {}

CGlOracle::~CGlOracle() {
    [[maybe_unused]] CMesaScope mesa;
    CImpl& g = *m_impl;
    if (g.context != EGL_NO_CONTEXT) {
        g.DeleteQueries(1, &g.query);
        g.DeleteBuffers(1, &g.buffer);
        g.DeleteVertexArrays(1, &g.vao);
        eglMakeCurrent(g.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(g.display, g.context);
    }
    if (g.display != EGL_NO_DISPLAY)
        eglTerminate(g.display);
}

bool CGlOracle::Start(u32 width, u32 height, std::string* reason, u32 targets, EOracleTarget format) {
    [[maybe_unused]] CMesaScope mesa;
    CImpl& g = *m_impl;
    auto fail = [&](const std::string& why) {
        if (reason)
            *reason = why;
        return false;
    };
    setenv("GALLIUM_DRIVER", "llvmpipe", 0);
#ifdef OV_ORACLE_LSAN
    setenv("LP_NUM_THREADS", "0", 1);
#endif
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay)
        return fail("no eglGetPlatformDisplayEXT");
    g.display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (g.display == EGL_NO_DISPLAY || !eglInitialize(g.display, &major, &minor))
        return fail("EGL surfaceless display cannot start");
    if (!eglBindAPI(EGL_OPENGL_API))
        return fail("EGL has no desktop GL");
    const EGLint configAttributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configs = 0;
    if (!eglChooseConfig(g.display, configAttributes, &config, 1, &configs) || configs == 0)
        config = nullptr;  // surfaceless contexts need none
    const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5,
                                        EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    g.context = eglCreateContext(g.display, config, EGL_NO_CONTEXT, contextAttributes);
    if (g.context == EGL_NO_CONTEXT)
        return fail("no GL 4.5 core context");
    if (!eglMakeCurrent(g.display, EGL_NO_SURFACE, EGL_NO_SURFACE, g.context))
        return fail("the context cannot be made current without a surface");
#define OV_GL_LOAD(type, name)                                                          \
    g.name = reinterpret_cast<type>(eglGetProcAddress("gl" #name));                     \
    if (!g.name)                                                                        \
        return fail("missing gl" #name);
    OV_GL_FUNCTIONS(OV_GL_LOAD)
#undef OV_GL_LOAD
    const char* renderer = reinterpret_cast<const char*>(g.GetString(GL_RENDERER));
    if (!renderer || !std::strstr(renderer, "llvmpipe"))
        return fail(std::string("the renderer is not llvmpipe: ") + (renderer ? renderer : "none"));
    g.width = width;
    g.height = height;
    g.GenFramebuffers(1, &g.framebuffer);
    g.BindFramebuffer(GL_FRAMEBUFFER, g.framebuffer);
    if (targets < 1 || targets > 4)
        return fail("one to four targets");
    g.targets = targets;
    const GLenum internal = format == ORACLE_SRGB8 ? GL_SRGB8_ALPHA8 : format == ORACLE_RGBA16F ? GL_RGBA16F : GL_RGBA8;
    GLenum buffers[4] = {};
    g.GenRenderbuffers(GLsizei(targets), g.colours);
    for (u32 i = 0; i < targets; ++i) {
        g.BindRenderbuffer(GL_RENDERBUFFER, g.colours[i]);
        g.RenderbufferStorage(GL_RENDERBUFFER, internal, GLsizei(width), GLsizei(height));
        g.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_RENDERBUFFER, g.colours[i]);
        buffers[i] = GL_COLOR_ATTACHMENT0 + i;
    }
    g.DrawBuffers(GLsizei(targets), buffers);
    g.GenRenderbuffers(1, &g.depth);
    g.BindRenderbuffer(GL_RENDERBUFFER, g.depth);
    g.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, GLsizei(width), GLsizei(height));
    g.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, g.depth);
    if (g.CheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        return fail("the off-screen target is incomplete");
    g.ClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    g.Viewport(0, 0, GLsizei(width), GLsizei(height));
    g.GenVertexArrays(1, &g.vao);
    g.BindVertexArray(g.vao);
    g.GenBuffers(1, &g.buffer);
    g.GenQueries(1, &g.query);
    return true;
}

std::string CGlOracle::Renderer() const {
    const char* r = m_impl->GetString ? reinterpret_cast<const char*>(m_impl->GetString(GL_RENDERER)) : nullptr;
    const char* threads = std::getenv("LP_NUM_THREADS");
    return std::string(r ? r : "none") + ", LP_NUM_THREADS=" + (threads ? threads : "default");
}

void CGlOracle::Clear(const f32 rgba[4], f32 depth, u32 stencil) {
    [[maybe_unused]] CMesaScope mesa;
    CImpl& g = *m_impl;
    g.Disable(GL_SCISSOR_TEST);
    g.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    g.DepthMask(GL_TRUE);
    g.StencilMask(0xFF);
    g.Disable(GL_FRAMEBUFFER_SRGB);  // stored as given, like the device's clear
    g.ClearColor(rgba[0], rgba[1], rgba[2], rgba[3]);
    g.ClearDepth(depth);
    g.ClearStencil(GLint(stencil));
    g.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}

void CGlOracle::Draw(const std::vector<OracleVertex>& triangles, const OracleState& st, const OracleTexture* tex) {
    [[maybe_unused]] CMesaScope mesa;
    CImpl& g = *m_impl;
    const char* samplerType = !tex ? "sampler2D"
                              : tex->kind == OracleTexture::TEX_CUBE ? "samplerCube"
                              : tex->kind == OracleTexture::TEX_3D   ? "sampler3D"
                                                                     : "sampler2D";
    const char* lookup = !tex || tex->kind == OracleTexture::TEX_2D ? "texture(tex, uv.xy)" : "texture(tex, uv.xyz)";
    const std::string vs =
        "#version 450 core\n"
        "layout(location = 0) in vec4 pos;\n"
        "layout(location = 1) in vec4 col;\n"
        "layout(location = 2) in vec4 tc;\n"
        "uniform vec2 size;\n"
        "uniform float bias;\n"
        "uniform vec4 plane;\n"
        "out vec4 colour;\n"
        "out vec4 uv;\n"
        "void main() {\n"
        "    float w = 1.0 / pos.w;\n"
        "    float nx = (pos.x + 0.5) / size.x * 2.0 - 1.0;\n"
        "    float ny = 1.0 - (pos.y + 0.5) / size.y * 2.0;\n"
        "    gl_Position = vec4(nx * w, ny * w, (pos.z + bias) * w, w);\n"
        "    vec4 deviceClip = vec4((pos.x / size.x * 2.0 - 1.0) * w, (1.0 - pos.y / size.y * 2.0) * w, pos.z * w, w);\n"
        "    gl_ClipDistance[0] = dot(plane, deviceClip);\n"
        "    colour = col;\n"
        "    uv = tc;\n"
        "}\n";
    const std::string body = !st.fragmentBody.empty() ? st.fragmentBody
                             : tex ? std::string("result = colour * ") + lookup + ";"
                                   : std::string("result = colour;");
    std::string outputs, writes;
    for (u32 i = 0; i < g.targets; ++i) {
        const std::string n = std::to_string(i);
        outputs += "layout(location = " + n + ") out vec4 fragColour" + n + ";\n";
        writes += "    fragColour" + n + " = result" + (i ? n : std::string()) + ";\n";
    }
    const std::string fs = std::string("#version 450 core\n") + "in vec4 colour;\nin vec4 uv;\nuniform " + samplerType +
                           " tex;\n" + outputs +
                           "void main() {\n    vec4 result, result1 = vec4(0.0), result2 = vec4(0.0), result3 = "
                           "vec4(0.0);\n    " +
                           body + "\n" + writes + "}\n";
    std::string log;
    const GLuint v = g.Compile(GL_VERTEX_SHADER, vs, &log), f = g.Compile(GL_FRAGMENT_SHADER, fs, &log);
    if (!v || !f) {
        std::fprintf(stderr, "GL oracle shader: %s\n", log.c_str());
        return;
    }
    const GLuint program = g.CreateProgram();
    g.AttachShader(program, v);
    g.AttachShader(program, f);
    g.LinkProgram(program);
    g.DeleteShader(v);
    g.DeleteShader(f);
    g.UseProgram(program);
    g.Uniform2f(g.GetUniformLocation(program, "size"), f32(g.width), f32(g.height));
    g.Uniform1f(g.GetUniformLocation(program, "bias"), st.depthBias);
    g.Uniform4f(g.GetUniformLocation(program, "plane"), st.clipPlane[0], st.clipPlane[1], st.clipPlane[2],
                st.clipPlane[3]);
    g.Uniform1i(g.GetUniformLocation(program, "tex"), 0);

    GLuint texture = 0;
    if (tex) {
        const GLenum target = tex->kind == OracleTexture::TEX_CUBE ? GL_TEXTURE_CUBE_MAP
                              : tex->kind == OracleTexture::TEX_3D  ? GL_TEXTURE_3D
                                                                    : GL_TEXTURE_2D;
        g.ActiveTexture(GL_TEXTURE0);
        g.GenTextures(1, &texture);
        g.BindTexture(target, texture);
        g.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
        const GLint internal = tex->half ? GL_RGBA16F : (tex->srgb ? GL_SRGB8_ALPHA8 : GL_RGBA8);
        const GLenum type = tex->half ? GL_HALF_FLOAT : GL_UNSIGNED_BYTE;
        const u32 faces = tex->kind == OracleTexture::TEX_CUBE ? 6 : 1;
        for (u32 face = 0; face < faces; ++face)
            for (u32 level = 0; level < tex->levelCount; ++level) {
                const u32 w = std::max(1u, tex->width >> level), h = std::max(1u, tex->height >> level);
                const std::vector<u8>& data = tex->levels[face * tex->levelCount + level];
                if (tex->compressed)
                    g.CompressedTexImage2D(target, GLint(level), tex->compressed, GLsizei(w), GLsizei(h), 0,
                                           GLsizei(data.size()), data.data());
                else if (tex->kind == OracleTexture::TEX_3D)
                    g.TexImage3D(target, GLint(level), internal, GLsizei(w), GLsizei(h),
                                 GLsizei(std::max(1u, tex->depth >> level)), 0, GL_RGBA, type, data.data());
                else
                    g.TexImage2D(faces == 6 ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : target, GLint(level), internal,
                                 GLsizei(w), GLsizei(h), 0, GL_RGBA, type, data.data());
            }
        g.TexParameteri(target, GL_TEXTURE_BASE_LEVEL, tex->baseLevel);
        g.TexParameteri(target, GL_TEXTURE_MAX_LEVEL, GLint(tex->levelCount - 1));
        g.TexParameteri(target, GL_TEXTURE_MIN_FILTER, GLint(tex->minFilter));
        g.TexParameteri(target, GL_TEXTURE_MAG_FILTER, GLint(tex->magFilter));
        g.TexParameteri(target, GL_TEXTURE_WRAP_S, GLint(tex->wrapS));
        g.TexParameteri(target, GL_TEXTURE_WRAP_T, GLint(tex->wrapT));
        g.TexParameteri(target, GL_TEXTURE_WRAP_R, GLint(tex->wrapR));
        g.TexParameterfv(target, GL_TEXTURE_BORDER_COLOR, tex->border);
        g.TexParameterf(target, GL_TEXTURE_LOD_BIAS, tex->lodBias);
    }

    auto toggle = [&](GLenum cap, bool on) { on ? g.Enable(cap) : g.Disable(cap); };
    toggle(GL_BLEND, st.blend);
    g.BlendFuncSeparate(st.srcRgb, st.dstRgb, st.srcAlpha, st.dstAlpha);
    g.BlendEquationSeparate(st.opRgb, st.opAlpha);
    g.BlendColor(st.blendColour[0], st.blendColour[1], st.blendColour[2], st.blendColour[3]);
    toggle(GL_DEPTH_TEST, st.depthTest || st.stencilTest);
    g.DepthFunc(st.depthTest ? st.depthFunc : GL_ALWAYS);
    g.DepthMask(st.depthTest && st.depthWrite ? GL_TRUE : GL_FALSE);
    toggle(GL_STENCIL_TEST, st.stencilTest);
    g.StencilFunc(st.stencilFunc, GLint(st.stencilRef), st.stencilMask);
    g.StencilOp(st.stencilFail, st.stencilZFail, st.stencilPass);
    g.StencilMask(st.stencilWriteMask);
    g.ColorMask(st.colourMask[0], st.colourMask[1], st.colourMask[2], st.colourMask[3]);
    toggle(GL_SCISSOR_TEST, st.scissor);
    // Upper-left origin: scissor rows count from the top like the device's.
    g.Scissor(st.scissorRect[0], st.scissorRect[1], st.scissorRect[2] - st.scissorRect[0],
              st.scissorRect[3] - st.scissorRect[1]);
    toggle(GL_POLYGON_OFFSET_FILL, st.slopeBias != 0);
    g.PolygonOffset(st.slopeBias, 0);
    g.Disable(GL_CULL_FACE);
    toggle(GL_CLIP_DISTANCE0, st.userClip);
    toggle(GL_FRAMEBUFFER_SRGB, st.srgbWrite);

    g.BindBuffer(GL_ARRAY_BUFFER, g.buffer);
    g.BufferData(GL_ARRAY_BUFFER, GLsizeiptr(triangles.size() * sizeof(OracleVertex)), triangles.data(), GL_STREAM_DRAW);
    g.VertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, sizeof(OracleVertex), reinterpret_cast<void*>(0));
    g.VertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, sizeof(OracleVertex), reinterpret_cast<void*>(16));
    g.VertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, sizeof(OracleVertex), reinterpret_cast<void*>(32));
    for (GLuint i = 0; i < 3; ++i)
        g.EnableVertexAttribArray(i);
    g.BeginQuery(GL_SAMPLES_PASSED, g.query);
    g.DrawArrays(GL_TRIANGLES, 0, GLsizei(triangles.size()));
    g.EndQuery(GL_SAMPLES_PASSED);
    GLuint64 passed = 0;
    g.GetQueryObjectui64v(g.query, GL_QUERY_RESULT, &passed);
    g.samples += passed;
    g.UseProgram(0);
    g.DeleteProgram(program);
    if (texture)
        g.DeleteTextures(1, &texture);
}

std::vector<u8> CGlOracle::Read(u32 target) {
    [[maybe_unused]] CMesaScope mesa;
    CImpl& g = *m_impl;
    std::vector<u8> pixels(size_t(g.width) * g.height * 4);
    if (target >= g.targets)
        return pixels;
    g.Finish();
    g.Disable(GL_FRAMEBUFFER_SRGB);  // the stored bytes, not linear values
    g.ReadBuffer(GL_COLOR_ATTACHMENT0 + target);
    g.PixelStorei(GL_PACK_ALIGNMENT, 1);
    g.ReadPixels(0, 0, GLsizei(g.width), GLsizei(g.height), GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

std::vector<u16> CGlOracle::ReadHalf(u32 target) {
    [[maybe_unused]] CMesaScope mesa;
    CImpl& g = *m_impl;
    std::vector<u16> values(size_t(g.width) * g.height * 4);
    if (target >= g.targets)
        return values;
    g.Finish();
    g.ReadBuffer(GL_COLOR_ATTACHMENT0 + target);
    g.PixelStorei(GL_PACK_ALIGNMENT, 2);
    g.ReadPixels(0, 0, GLsizei(g.width), GLsizei(g.height), GL_RGBA, GL_HALF_FLOAT, values.data());
    return values;
}

std::vector<u8> CGlOracle::Decompress(u32 glFormat, u32 width, u32 height, const std::vector<u8>& blocks) {
    [[maybe_unused]] CMesaScope mesa;
    CImpl& g = *m_impl;
    GLuint texture = 0;
    g.ActiveTexture(GL_TEXTURE0);
    g.GenTextures(1, &texture);
    g.BindTexture(GL_TEXTURE_2D, texture);
    g.CompressedTexImage2D(GL_TEXTURE_2D, 0, glFormat, GLsizei(width), GLsizei(height), 0, GLsizei(blocks.size()),
                           blocks.data());
    std::vector<u8> pixels(size_t(width) * height * 4);
    g.PixelStorei(GL_PACK_ALIGNMENT, 1);
    g.GetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    g.DeleteTextures(1, &texture);
    return pixels;
}

u64 CGlOracle::TakeSamplesPassed() {
    const u64 n = m_impl->samples;
    m_impl->samples = 0;
    return n;
}

}  // namespace Testing
