#pragma once
// gzip streams for the server's compressed answers.
#include <string>
#include <string_view>

namespace gildrave::content_server {

// The text as one gzip member (header, deflate data, CRC and size trailer).
std::string GzipCompress(std::string_view data);

}  // namespace gildrave::content_server
