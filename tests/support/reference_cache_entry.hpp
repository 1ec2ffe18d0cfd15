#pragma once
// A managed reference preview cache entry written by hand for the HTTP
// tests: the manifest of the id and a proxy of the given bytes.

#include <filesystem>
#include <string>

#include "downloads/reference_cache.hpp"
#include "support/test_support.hpp"

namespace velk::testing {

// Writes cache_root / id / {manifest.json, proxy.mp4}; returns the entry.
inline fs::path seed_reference_cache_entry(const fs::path& cache_root, const std::string& id,
                                           const std::string& proxy) {
  const fs::path entry = cache_root / id;
  fs::create_directories(entry);
  downloads::ReferenceCacheManifest m;
  m.proxy_profile = std::string(downloads::kReferenceProxyProfile);
  m.video_id = id;
  m.metadata.id = id;
  m.source_url = "https://www.youtube.com/watch?v=" + id;
  write_file(entry / "manifest.json", downloads::write_reference_cache_manifest(m));
  write_file(entry / "proxy.mp4", proxy);
  return entry;
}

}  // namespace velk::testing
