// The network part's own code (see base/lazy_part.hpp): libcurl's global
// set-up runs as the part loads, before any of its functions can be entered.

#include <cstdio>
#include <cstdlib>

#include "net/http_client.hpp"

namespace {

__attribute__((constructor)) void set_up_http_library() {
  if (auto r = velk::net::init_http_library(); !r) {
    std::fprintf(stderr, "Error: %s\n", r.error().c_str());
    std::fflush(stderr);
    std::_Exit(1);
  }
}

}  // namespace
