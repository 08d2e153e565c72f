/*
 * Turns a request path into an embedded front-end file with its status, content type and security
 * policy. serve_asset strips the path down to a key, and that same key selects the page's script
 * hashes, the file and the type. page_with_policy builds on its answer and writes the policy into
 * the page itself. Nothing is cached: each request decompresses the file again.
 */
#include "src/shell/assets.h"

#include "src/common/log.h"

#include <brotli/decode.h>

#include <vector>

namespace tessaly::shell {
namespace {

constexpr Logger logger{"brevant_desktop::shell"};

struct TypeByExtension {
  std::string_view extension;
  std::string_view type;
};

constexpr TypeByExtension kTypes[] = {
    {".html", "text/html"},        {".js", "text/javascript"},    {".mjs", "text/javascript"},
    {".css", "text/css"},          {".json", "application/json"}, {".png", "image/png"},
    {".svg", "image/svg+xml"},     {".ico", "image/x-icon"},      {".jpg", "image/jpeg"},
    {".woff2", "font/woff2"},      {".woff", "font/woff"},        {".txt", "text/plain"},
    {".wasm", "application/wasm"},
};

// Output is drained in 16384-byte pieces, so a 40000-byte file is appended as 16384, 16384 and
// 7232 bytes. Input that ends too early makes the decoder ask for more, which ends the loop and
// returns false. out may then hold a partial file, which the caller must replace.
bool decompress(std::span<const std::uint8_t> input, std::string &out) {
  BrotliDecoderState *state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return false;
  std::size_t available_in = input.size();
  const std::uint8_t *next_in = input.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  std::uint8_t buffer[16384];
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t available_out = sizeof buffer;
    std::uint8_t *next_out = buffer;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    out.append(reinterpret_cast<const char *>(buffer), sizeof buffer - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  return result == BROTLI_DECODER_RESULT_SUCCESS;
}

} // namespace

// The comparison is case-sensitive and includes the dot. The result points at a literal, so
// AssetResponse can keep it as a view.
std::string_view content_type_for(std::string_view path) {
  for (const TypeByExtension &t : kTypes)
    if (path.ends_with(t.extension)) return t.type;
  return "application/octet-stream";
}

// The key must be in serve_asset's form, "/index.html" and not "/", or the page's own hashes are
// not found. The hashes are views into the context.
std::string page_policy(const config::ShellContext &context, std::string_view key) {
  std::vector<std::string_view> hashes;
  if (context.assets) {
    hashes.assign(context.assets->script_hashes.begin(), context.assets->script_hashes.end());
    for (const config::PageHashes &page : context.assets->page_hashes)
      if (page.page == key) hashes.insert(hashes.end(), page.hashes.begin(), page.hashes.end());
  }
  return config::content_security_policy(hashes);
}

AssetResponse serve_asset(const config::ShellContext &context, std::string_view path) {
  // Without a query or fragment the search gives npos and the whole path is kept.
  // "/notes.html?x=1#a" becomes "/notes.html".
  std::string_view key = path.substr(0, path.find_first_of("?#"));
  if (key.empty() || key == "/") key = "/index.html";
  AssetResponse response;
  // Set before the lookup, so the error answers carry a policy too.
  response.csp = page_policy(context, key);
  const config::EmbeddedFile *file = context.assets ? context.assets->find(key) : nullptr;
  if (file == nullptr) {
    response.status = 404;
    response.content_type = "text/plain";
    response.body = "not found";
    return response;
  }
  response.content_type = content_type_for(key);
  if (!decompress(file->brotli, response.body)) {
    logger.error("shell: could not decompress the embedded file {}", key);
    response.status = 500;
    response.content_type = "text/plain";
    response.body = "damaged file";
  }
  return response;
}

std::optional<std::string> page_with_policy(const config::ShellContext &context,
                                            std::string_view path) {
  AssetResponse page = serve_asset(context, path);
  if (page.status != 200 || page.content_type != "text/html") return std::nullopt;
  constexpr std::string_view kHead = "<head>";
  const std::size_t head = page.body.find(kHead);
  if (head == std::string::npos) return std::nullopt;
  std::string content;
  // The value goes into a double-quoted attribute, so quotes and ampersands are escaped; single
  // quotes can stay. One pass over the source never escapes its own output.
  for (const char c : page.csp) {
    if (c == '"')
      content += "&quot;";
    else if (c == '&')
      content += "&amp;";
    else
      content += c;
  }
  // Placed first in the head because a policy given in a meta element does not cover what comes
  // before it.
  page.body.insert(head + kHead.size(),
                   "<meta http-equiv=\"Content-Security-Policy\" content=\"" + content + "\">");
  return std::move(page.body);
}

} // namespace tessaly::shell
