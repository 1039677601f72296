/*
 * Gives an embedded file's contents, decoding Brotli into a buffer of the recorded raw size.
 */
#include "base/embedded.h"

#include <brotli/decode.h>

namespace clarn {

std::optional<std::string> embedded_contents(const EmbeddedFile& f) {
  if (!f.brotli) return std::string(embedded_bytes(f));
  std::string out(f.raw_size, '\0');
  size_t out_size = out.size();
  // A stream that decodes to fewer bytes than recorded also counts as corrupt.
  if (BrotliDecoderDecompress(f.size, f.data, &out_size, reinterpret_cast<uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      out_size != f.raw_size)
    return std::nullopt;
  return out;
}

}  // namespace clarn
