#pragma once
// What the content server answered the last input of the content_server target (its first MiB):
// tests check with it that the seeds reach every route.
#include <string>

namespace gildrave::fuzz {
const std::string& ContentServerAnswer();
}
