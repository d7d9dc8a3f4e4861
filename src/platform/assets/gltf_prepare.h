#pragma once
// What the importer does to a glTF 2.0 file before the glTF parser sees it: it checks the JSON
// (the required extensions it cannot read, a field of the wrong JSON type) so that such a file
// is refused with a message naming the extension or the field, and it decodes compressed
// geometry (KHR_draco_mesh_compression, EXT_meshopt_compression) into plain buffer views.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// The bytes of an external file a buffer names by its URI, or nullopt when it cannot be read
// (or must not be).
using ReadExternalFile = std::function<std::optional<std::string>(const std::string& uri)>;

// Checks `bytes` (binary .glb or JSON .gltf) and throws GltfError (one line, without the file's
// name) when the file requires an extension the importer cannot read or a field has the wrong
// JSON type. Returns nullopt when the file can be parsed as it is, else a binary .glb with the
// compressed geometry decoded (its one buffer holds all the file's buffers; images keep their
// URIs). Text that is not JSON is left to the parser, which says what is wrong with it.
std::optional<std::string> PrepareGltf(std::string_view bytes, const ReadExternalFile& readExternal);

// The other way, for the exporter: a binary .glb of one buffer whose vertex attribute and
// triangle index views are compressed with EXT_meshopt_compression (required: the uncompressed
// fallback buffer holds no data). Other views (images) are kept as they are.
std::string CompressWithMeshopt(std::string_view glb);
// The same with KHR_draco_mesh_compression: each triangle primitive's attributes (read as
// floats) and indices become one Draco mesh in a view of its own, with accessors of its own that
// hold no data; the plain views nothing reads any more are left out.
std::string CompressWithDraco(std::string_view glb);

}  // namespace engine
