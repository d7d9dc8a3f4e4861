/*
 * Assembles, compiles and caches the renderer's GLSL programs. The sources above the functions are
 * building blocks: ProgramCache::Get joins a version header, the variant's defines and one vertex
 * and one fragment body, and passes both texts to Link, which compiles each through Compile. A new
 * program gets its sampler units once and is then kept in the cache's map, so later requests for
 * the same variant cost only a lookup. A compile or link failure surfaces as an exception carrying
 * the driver's log. The GL context must be current for a first request, for a uniform's first
 * lookup and when the cache is destroyed.
 */
#include "platform/gl/gl_shaders.h"

#include <stdexcept>
#include <string>

namespace engine::gl {

namespace {

// GLSL requires #version before anything else in the source, so this text comes first and the
// defines follow it. ES fragment shaders have no default float precision, so without the precision
// line they would not compile.
constexpr const char* kHeader = "#version 300 es\nprecision highp float;\nprecision highp int;\n";
// Fragment stages write display colour; an sRGB target (a headset's eye) encodes what is written
// itself, so colour goes to it linear.
constexpr const char* kFragmentHeader = R"(
uniform bool uLinearTarget;
vec3 Encoded(vec3 linear) { return uLinearTarget ? linear : pow(linear, vec3(1.0 / 2.2)); }
vec3 Display(vec3 display) { return uLinearTarget ? pow(display, vec3(2.2)) : display; }
)";

// Surfaces: lit, shadow depth and highlight share the vertex stage, so that a skinned piece casts
// its shadow and shows its highlight where its matrix puts it.
constexpr const char* kSurfaceVertex = R"(
layout(location = 0) in vec3 aPosition;
layout(location = 1) in vec3 aNormal;
layout(location = 2) in vec2 aUv0;
layout(location = 3) in vec2 aUv1;
layout(location = 4) in vec4 aColor;
layout(location = 5) in vec4 aTangent;
layout(location = 6) in float aMatrixRow;
uniform mat4 uModel;
uniform mat3 uNormalMatrix;
uniform mat4 uViewProj;
uniform mat4 uShadowViewProj;
#ifdef SKINNING
// "_GildravePieceMatrices": one matrix per row of four texels (its columns).
uniform highp sampler2D uPieceMatrices;
mat4 PieceMatrix(int i) {
  return mat4(texelFetch(uPieceMatrices, ivec2(0, i), 0), texelFetch(uPieceMatrices, ivec2(1, i), 0),
              texelFetch(uPieceMatrices, ivec2(2, i), 0), texelFetch(uPieceMatrices, ivec2(3, i), 0));
}
#endif
#ifdef INSTANCED
layout(location = 7) in float aMember;
// The batch's member matrices: kMemberTexels texels per member (model columns, normal columns).
uniform highp sampler2D uMemberMatrices;
#endif
out vec3 vWorldPos;
out vec3 vNormal;
out vec2 vUv0;
out vec2 vUv1;
out vec4 vColor;
out vec4 vTangent;
out vec4 vShadowPos;
void main() {
  mat4 m = uModel;
  mat3 n = uNormalMatrix;
#ifdef SKINNING
  // The vertex's row of the piece matrix table places it in the world (a vertex without one
  // stays with its node).
  int piece = int(aMatrixRow + 0.5);
  if (aMatrixRow >= 0.0 && piece < 200) { m = PieceMatrix(piece); n = mat3(m); }
#endif
#ifdef INSTANCED
  int member = int(aMember + 0.5);
  ivec2 at = ivec2((member % MEMBERS_PER_ROW) * MEMBER_TEXELS, member / MEMBERS_PER_ROW);
  m = mat4(texelFetch(uMemberMatrices, at, 0), texelFetch(uMemberMatrices, at + ivec2(1, 0), 0),
           texelFetch(uMemberMatrices, at + ivec2(2, 0), 0), texelFetch(uMemberMatrices, at + ivec2(3, 0), 0));
  n = mat3(texelFetch(uMemberMatrices, at + ivec2(4, 0), 0).xyz, texelFetch(uMemberMatrices, at + ivec2(5, 0), 0).xyz,
           texelFetch(uMemberMatrices, at + ivec2(6, 0), 0).xyz);
#endif
  vec4 world = m * vec4(aPosition, 1.0);
  vWorldPos = world.xyz;
  vNormal = n * aNormal;
  vTangent = vec4(n * aTangent.xyz, aTangent.w);
  vUv0 = aUv0;
  vUv1 = aUv1;
  vColor = aColor;
  vShadowPos = uShadowViewProj * world;
  gl_Position = uViewProj * world;
}
)";

// Each map's texture coordinates: its channel (0 or 1) through its texture transform, an affine
// map whose rows are uMapU and uMapV. Maps in the order base colour, normal, metallic-roughness,
// emission, occlusion. Shared by the lit surface and the shadow of a masked one.
constexpr const char* kMapCoordinates = R"(
in vec2 vUv0;
in vec2 vUv1;
uniform int uMapChannel[5];
uniform vec3 uMapU[5];
uniform vec3 uMapV[5];
vec2 MapUv(int map) {
  vec3 uv = vec3(uMapChannel[map] == 1 ? vUv1 : vUv0, 1.0);
  return vec2(dot(uMapU[map], uv), dot(uMapV[map], uv));
}
)";

// The mask test runs before the unlit exit, so unlit surfaces are cut out too. The normal is
// turned to the viewer before the tangent basis is built on it, so mapped normals follow the
// visible side. Roughness stays at or above 0.04 because at 0 a2 would be 0, and a highlight seen
// head-on (ndh = 1) would divide 0 by 0. Occlusion dims only the ambient term and the shadow only
// the direct light. Points outside the shadow map count as lit, and the 0.0015 depth offset keeps
// a surface from shadowing itself.
constexpr const char* kLitFragment = R"(
in vec3 vWorldPos;
in vec3 vNormal;
in vec4 vColor;
in vec4 vTangent;
in vec4 vShadowPos;
uniform vec4 uColor;
uniform sampler2D uMainTex;
uniform sampler2D uNormalMap;
uniform sampler2D uMetallicRoughnessMap;
uniform sampler2D uEmissionMap;
uniform sampler2D uOcclusionMap;
uniform vec3 uEmission;
uniform float uOcclusionStrength;
uniform bool uHasNormalMap;
uniform float uNormalScale;
uniform float uMetallic;
uniform float uRoughness;
uniform vec3 uCameraPos;
uniform vec3 uLightDir;
uniform vec3 uLightColor;
uniform vec3 uAmbientSky;
uniform vec3 uAmbientGround;
uniform bool uShadows;
uniform highp sampler2DShadow uShadowMap;
// Unlit: the base colour as it is, without light or shadow.
uniform bool uUnlit;
// Alpha mask: what is less opaque than the cutoff is not drawn.
uniform float uAlphaCutoff;
out vec4 fragColor;

float Shadow() {
  if (!uShadows) return 1.0;
  vec3 p = vShadowPos.xyz / vShadowPos.w * 0.5 + 0.5;
  if (p.x <= 0.0 || p.x >= 1.0 || p.y <= 0.0 || p.y >= 1.0 || p.z >= 1.0) return 1.0;
  // One comparison: with linear filtering the sampler itself blends the four nearest texels.
  return texture(uShadowMap, vec3(p.xy, p.z - 0.0015));
}

void main() {
  vec4 base = uColor * texture(uMainTex, MapUv(0)) * vColor;
#ifdef ALPHA_MASK
  if (base.a < uAlphaCutoff) discard;
  base.a = 1.0;
#endif
  if (uUnlit) {
    fragColor = vec4(Encoded(clamp(base.rgb, 0.0, 1.0)), base.a);
    return;
  }
  vec3 n = normalize(vNormal);
  vec3 v = normalize(uCameraPos - vWorldPos);
  // Surfaces are seen from both sides (cut faces, thin parts): the normal faces the viewer,
  // whatever the winding of the mesh.
  if (dot(n, v) < 0.0) n = -n;
  if (uHasNormalMap) {
    vec3 t = normalize(vTangent.xyz - n * dot(n, vTangent.xyz));
    vec3 b = cross(n, t) * (vTangent.w < 0.0 ? -1.0 : 1.0);
    vec3 tn = texture(uNormalMap, MapUv(1)).xyz * 2.0 - 1.0;
    tn.xy *= uNormalScale;
    n = normalize(mat3(t, b, n) * tn);
  }
  vec4 mr = texture(uMetallicRoughnessMap, MapUv(2));
  float metallic = clamp(uMetallic * mr.b, 0.0, 1.0);
  float roughness = clamp(uRoughness * mr.g, 0.04, 1.0);
  vec3 l = -normalize(uLightDir);
  vec3 h = normalize(l + v);
  float ndl = max(dot(n, l), 0.0);
  float ndh = max(dot(n, h), 0.0);
  vec3 f0 = mix(vec3(0.04), base.rgb, metallic);
  float a = roughness * roughness;
  float a2 = a * a;
  float d = ndh * ndh * (a2 - 1.0) + 1.0;
  float ggx = a2 / (3.14159 * d * d);
  vec3 specular = f0 * ggx * 0.25;
  vec3 diffuse = base.rgb * (1.0 - metallic);
  float shadow = Shadow();
  float occlusion = mix(1.0, texture(uOcclusionMap, MapUv(4)).r, uOcclusionStrength);
  vec3 ambient = mix(uAmbientGround, uAmbientSky, n.y * 0.5 + 0.5) * (diffuse + f0 * 0.5) * occlusion;
  vec3 color = ambient + (diffuse + specular) * uLightColor * ndl * shadow + uEmission * texture(uEmissionMap, MapUv(3)).rgb;
  fragColor = vec4(Encoded(clamp(color, 0.0, 1.0)), base.a);
}
)";

// The mask multiplies the same three alphas as the lit stage, so the shadow has the same holes as
// the surface: 0.8 * 0.5 * 1.0 = 0.4 is dropped at a cutoff of 0.5. Change both tests together.
constexpr const char* kShadowFragment = R"(
#ifdef ALPHA_MASK
in vec4 vColor;
uniform vec4 uColor;
uniform sampler2D uMainTex;
uniform float uAlphaCutoff;
#endif
out vec4 fragColor;
void main() {
#ifdef ALPHA_MASK
  if (uColor.a * texture(uMainTex, MapUv(0)).a * vColor.a < uAlphaCutoff) discard;
#endif
  fragColor = vec4(1.0);
}
)";

// A rim that brightens the piece towards its silhouette over a faint fill of the colour.
constexpr const char* kHighlightFragment = R"(
in vec3 vWorldPos;
in vec3 vNormal;
uniform vec4 uColor;
uniform vec3 uCameraPos;
out vec4 fragColor;
void main() {
  vec3 n = normalize(vNormal);
  vec3 v = normalize(uCameraPos - vWorldPos);
  float rim = 1.0 - abs(dot(n, v));
  fragColor = vec4(Display(uColor.rgb), clamp(uColor.a * (0.6 + rim), 0.0, 1.0));
}
)";

// Quad number q of the beam mesh stands at q * interval along the forward axis.
constexpr const char* kBeamVertex = R"(
layout(location = 0) in vec3 aPosition;
layout(location = 2) in vec2 aUv0;
uniform mat4 uModel;
uniform mat4 uViewProj;
uniform float uInterval;
uniform float uWidth;
out vec2 vUv;
void main() {
  vec3 p = vec3(aPosition.xy * uWidth, aPosition.z * uInterval);
  vUv = aUv0;
  gl_Position = uViewProj * (uModel * vec4(p, 1.0));
}
)";

// r is 0 at the quad's centre, 1 at the middle of an edge and about 1.41 in a corner, so the
// square quad shows a round spot that is solid up to 0.6 and gone from 1.0. At uv (0.9, 0.5), r is
// 0.8 and the spot is half transparent.
constexpr const char* kBeamFragment = R"(
in vec2 vUv;
uniform vec4 uColor;
uniform float uVisibility;
out vec4 fragColor;
void main() {
  float r = length(vUv - vec2(0.5)) * 2.0;
  float spot = 1.0 - smoothstep(0.6, 1.0, r);
  fragColor = vec4(Display(uColor.rgb), uColor.a * spot * clamp(uVisibility, 0.0, 1.0));
}
)";

// The locations are the shared slots kPosition, kUv0 and kColor, so text can use the same vertex
// layout as the surfaces.
constexpr const char* kTextVertex = R"(
layout(location = 0) in vec3 aPosition;
layout(location = 2) in vec2 aUv0;
layout(location = 4) in vec4 aColor;
uniform mat4 uModel;
uniform mat4 uViewProj;
out vec2 vUv;
out vec4 vColor;
void main() {
  vUv = aUv0;
  vColor = aColor;
  gl_Position = uViewProj * (uModel * vec4(aPosition, 1.0));
}
)";

// The atlas supplies only coverage, in its red channel, and that scales the alpha. The vertex
// colour is treated as linear and goes through Encoded, unlike the beam, highlight and fade
// colours, which go through Display.
constexpr const char* kTextFragment = R"(
in vec2 vUv;
in vec4 vColor;
uniform sampler2D uAtlas;
out vec4 fragColor;
void main() {
  float coverage = texture(uAtlas, vUv).r;
  fragColor = vec4(Encoded(vColor.rgb), vColor.a * coverage);
}
)";

// One triangle over the screen; each pixel looks up the sky in its view direction.
constexpr const char* kSkyVertex = R"(
out vec2 vNdc;
void main() {
  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2)) * 2.0 - 1.0;
  vNdc = p;
  gl_Position = vec4(p, 1.0, 1.0);
}
)";

// The pixel's point on the far plane is taken back to world space, and the divide by w is needed
// before the camera position can be subtracted. Both gradients start at uHorizon where dir.y is 0,
// so they meet without a seam; the lower one negates dir.y because pow is undefined for a negative
// base. The sun appears opposite uSunDir, and the exponent 600 keeps it small: a cosine of 0.99,
// about 8 degrees off, leaves only 0.002.
constexpr const char* kSkyFragment = R"(
in vec2 vNdc;
uniform mat4 uInvViewProj;
uniform vec3 uCameraPos;
uniform vec3 uZenith;
uniform vec3 uHorizon;
uniform vec3 uGround;
uniform vec3 uSunDir;
out vec4 fragColor;
void main() {
  vec4 far = uInvViewProj * vec4(vNdc, 1.0, 1.0);
  vec3 dir = normalize(far.xyz / far.w - uCameraPos);
  vec3 c = dir.y >= 0.0 ? mix(uHorizon, uZenith, pow(dir.y, 0.6)) : mix(uHorizon, uGround, pow(-dir.y, 0.4));
  float sun = pow(max(dot(dir, -normalize(uSunDir)), 0.0), 600.0);
  fragColor = vec4(Encoded(clamp(c + vec3(sun), 0.0, 1.0)), 1.0);
}
)";

// The screen fade: one colour over everything.
constexpr const char* kFadeFragment = R"(
uniform vec4 uColor;
out vec4 fragColor;
void main() { fragColor = vec4(Display(uColor.rgb), uColor.a); }
)";

GLuint Compile(GLenum type, const std::string& source) {
  GLuint s = glCreateShader(type);
  const char* text = source.c_str();
  // A null length array tells GL that the text ends at its terminator. GL copies it during the
  // call, so source need not outlive it.
  glShaderSource(s, 1, &text, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    // The zero fill leaves an empty string if the driver writes nothing; a log longer than the
    // buffer is cut off.
    char log[4096] = {0};
    glGetShaderInfoLog(s, sizeof log, nullptr, log);
    glDeleteShader(s);
    throw std::runtime_error(std::string("shader does not compile: ") + log);
  }
  return s;
}

GLuint Link(const std::string& vertex, const std::string& fragment) {
  GLuint vs = Compile(GL_VERTEX_SHADER, vertex);
  GLuint fs = Compile(GL_FRAGMENT_SHADER, fragment);
  GLuint p = glCreateProgram();
  glAttachShader(p, vs);
  glAttachShader(p, fs);
  glLinkProgram(p);
  // An attached shader is only marked for deletion here, and GL frees it once the program itself
  // is deleted.
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(p, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[4096] = {0};
    glGetProgramInfoLog(p, sizeof log, nullptr, log);
    glDeleteProgram(p);
    throw std::runtime_error(std::string("program does not link: ") + log);
  }
  return p;
}

}  // namespace

// Looks a name up in GL once and remembers the answer, including the -1 of a uniform that the
// program lacks or the linker removed. GL ignores writes to location -1, so callers can set a
// uniform that a variant does not use. Remembered locations hold only while the program is not
// linked again.
GLint Program::Uniform(const char* name) {
  auto it = uniforms.find(name);
  if (it != uniforms.end()) return it->second;
  GLint loc = glGetUniformLocation(id, name);
  uniforms.emplace(name, loc);
  return loc;
}

// Program has no destructor of its own, so the GL programs are released here.
ProgramCache::~ProgramCache() {
  for (auto& [v, p] : programs_) glDeleteProgram(p.id);
}

// The returned reference stays valid while the cache lives, since map nodes do not move and
// nothing is erased. Only a newly built program is left in use; on a hit the GL state is
// untouched, so callers must bind the program themselves. When Link throws, nothing is stored and
// the next request tries again.
Program& ProgramCache::Get(const ProgramVariant& variant) {
  auto it = programs_.find(variant);
  if (it != programs_.end()) return it->second;
  std::string header = kHeader;
  if (variant.skinning) header += "#define SKINNING 1\n";
  if (variant.alphaMask) header += "#define ALPHA_MASK 1\n";
  // The table's layout reaches the shader as defines, so the constants in the header are its
  // single source. With 128 members per row and 8 texels each, member 130 starts at texel 16 of
  // row 1. If skinning is set as well, the member's matrices replace the piece's, because that
  // block runs later.
  if (variant.instanced)
    header += "#define INSTANCED 1\n#define MEMBERS_PER_ROW " + std::to_string(kMembersPerRow) + "\n#define MEMBER_TEXELS " +
              std::to_string(kMemberTexels) + "\n";
  std::string vs, fs;
  // kMapCoordinates goes before the lit and shadow bodies because they call its MapUv. The
  // highlight samples no map and does without it. The fade reuses the sky's screen-covering
  // triangle, which is built from gl_VertexID and needs no vertex attributes.
  switch (variant.kind) {
    case ProgramKind::Lit: vs = kSurfaceVertex, fs = std::string(kMapCoordinates) + kLitFragment; break;
    case ProgramKind::Shadow: vs = kSurfaceVertex, fs = std::string(kMapCoordinates) + kShadowFragment; break;
    case ProgramKind::Highlight: vs = kSurfaceVertex, fs = kHighlightFragment; break;
    case ProgramKind::Beam: vs = kBeamVertex, fs = kBeamFragment; break;
    case ProgramKind::Text: vs = kTextVertex, fs = kTextFragment; break;
    case ProgramKind::Sky: vs = kSkyVertex, fs = kSkyFragment; break;
    case ProgramKind::Fade: vs = kSkyVertex, fs = kFadeFragment; break;
  }
  Program p;
  // The fragment helpers follow the header, to keep #version first, and precede the body that
  // calls them.
  p.id = Link(header + vs, header + kFragmentHeader + fs);
  // glUniform1i writes to the program in use, so this must come before the sampler loop.
  glUseProgram(p.id);
  // Fixed texture units.
  for (auto [name, unit] : {std::pair{"uMainTex", 0}, {"uNormalMap", 1}, {"uMetallicRoughnessMap", 2},
                            {"uEmissionMap", kEmissionUnit}, {"uOcclusionMap", kOcclusionUnit}, {"uShadowMap", 3}, {"uAtlas", 0}, {"uPieceMatrices", kPieceMatricesUnit},
                            {"uMemberMatrices", kMemberMatricesUnit}}) {
    // Names the program lacks give -1 and are skipped. The units are stored in the program, so
    // setting them once is enough. Without this all samplers would read unit 0, where the shadow
    // sampler would clash in type with the colour map. uMainTex and uAtlas can share unit 0
    // because no program declares both.
    GLint loc = glGetUniformLocation(p.id, name);
    if (loc >= 0) glUniform1i(loc, unit);
  }
  return programs_.emplace(variant, std::move(p)).first->second;
}

}  // namespace engine::gl
