#pragma once
// The renderer's GLSL ES 3.00 programs: the lit surface (glTF materials, piece skinning), its
// depth-only shadow variant, the pull beam, the highlight, label text and the sky. Programs are
// compiled on first use per variant and kept for the life of the GL context.
#include <epoxy/gl.h>

#include <map>
#include <string>
#include <tuple>

namespace engine::gl {

enum class ProgramKind { Lit, Shadow, Beam, Highlight, Text, Sky, Fade };

// Compile-time switches of a program.
struct ProgramVariant {
  ProgramKind kind = ProgramKind::Lit;
  bool skinning = false;   // vertices placed by the piece matrix table
  bool instanced = false;  // a batch of surfaces: vertices placed by their member's matrices
  bool alphaMask = false;  // lit and shadow: fragments below the alpha cutoff are not drawn
  bool operator<(const ProgramVariant& o) const {
    return std::tie(kind, skinning, instanced, alphaMask) < std::tie(o.kind, o.skinning, o.instanced, o.alphaMask);
  }
};

// Attribute slots shared by every program.
enum Attribute : GLuint { kPosition = 0, kNormal = 1, kUv0 = 2, kUv1 = 3, kColor = 4, kTangent = 5, kMatrixRow = 6 };
// A batch's vertices: the member each one belongs to (its own buffer, beside the GpuVertex one).
inline constexpr GLuint kBatchMemberAttribute = 7;
// Texture unit of the piece matrix table.
inline constexpr int kPieceMatricesUnit = 4;
// The lit shader's emission and occlusion maps.
inline constexpr int kEmissionUnit = 5;
inline constexpr int kOcclusionUnit = 6;
inline constexpr int kPieceMatrixCount = 200;
// Texture unit of a batch's member matrices: each member a run of kMemberTexels texels in a row
// of kMembersPerRow members (the model matrix's four columns, the normal matrix's three).
inline constexpr int kMemberMatricesUnit = 7;
inline constexpr int kMemberTexels = 8;
inline constexpr int kMembersPerRow = 128;

struct Program {
  GLuint id = 0;
  std::map<std::string, GLint> uniforms;
  GLint Uniform(const char* name);
};

class ProgramCache {
 public:
  ~ProgramCache();
  // The program of a variant; throws std::runtime_error with the compiler's log if it fails.
  Program& Get(const ProgramVariant& variant);

 private:
  std::map<ProgramVariant, Program> programs_;
};

}  // namespace engine::gl
