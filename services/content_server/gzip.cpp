/*
 * Compresses a whole text in memory with zlib in one call, favouring speed over size, and throws
 * if zlib fails.
 */
#include "gzip.h"

#include <zlib.h>

#include <stdexcept>

namespace gildrave::content_server {

std::string GzipCompress(std::string_view data) {
  z_stream zs{};
  // 15 window bits + 16: write a gzip header and trailer instead of a zlib one.
  if (deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  std::string out;
  // deflateBound gives the largest possible result, so a single deflate call with Z_FINISH has
  // room to finish.
  out.resize(deflateBound(&zs, static_cast<uLong>(data.size())) + 32);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  // Cuts the buffer back to the bytes actually written.
  out.resize(zs.total_out);
  return out;
}

}  // namespace gildrave::content_server
