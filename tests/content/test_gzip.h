#pragma once
#include <zlib.h>

#include <string>

namespace gildrave::testing {

inline std::string Gzip(const std::string& text) {
  z_stream zs{};
  deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, static_cast<uLong>(text.size())) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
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
  auto deflateOnce = [&] {
    std::string out(deflateBound(&zs, static_cast<uLong>(zeros.size())) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    zs.avail_in = static_cast<uInt>(zeros.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FULL_FLUSH);
    out.resize(out.size() - zs.avail_out);
    return out;
  };
  std::string stream = deflateOnce();         // the gzip header and the first block
  const std::string block = deflateOnce();    // the same block again, with no header
  deflateEnd(&zs);
  for (size_t i = 1; i < megabytes; ++i) stream += block;
  return stream;
}

}  // namespace gildrave::testing
