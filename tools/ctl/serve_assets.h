// The web page's static files (tools/ctl/web/), compiled into tolvanctl by
// the build (cmake/EmbedFiles.cmake), so the page needs nothing from any
// other server at run time.
#pragma once

#include <cstddef>

namespace ctl {

struct WebAsset {
  const char* path;  // "/index.html", "/app.js", ...
  const unsigned char* data;
  size_t size;
};

extern const WebAsset kWebAssets[];
extern const size_t kWebAssetCount;

}  // namespace ctl
