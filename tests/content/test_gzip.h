#pragma once
#include <zlib.h>

#include <string>

namespace gildrave::testing {

// Feeds `in` to the stream and returns what comes out with `flush`.
inline std::string Deflate(z_stream& zs, const std::string& in, int flush) {
  std::string out(deflateBound(&zs, static_cast<uLong>(in.size())) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, flush);
  out.resize(out.size() - zs.avail_out);
  return out;
}

inline std::string Gzip(const std::string& text) {
  z_stream zs{};
  deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  std::string out = Deflate(zs, text, Z_FINISH);
  deflateEnd(&zs);
  return out;
}

// A gzip stream that unpacks to `megabytes` MiB of zeros while only about a thousandth of that
// travels: one fully flushed block of a MiB of zeros, repeated (the trailer is not written: a
// reader that unpacks it all has failed already).
inline std::string GzipOfZeros(size_t megabytes) {
  z_stream zs{};
  deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
  const std::string zeros(size_t(1) << 20, '\0');
  std::string stream = Deflate(zs, zeros, Z_FULL_FLUSH);       // the gzip header and the first block
  const std::string block = Deflate(zs, zeros, Z_FULL_FLUSH);  // the same block again, with no header
  deflateEnd(&zs);
  for (size_t i = 1; i < megabytes; ++i) stream += block;
  return stream;
}

}  // namespace gildrave::testing
