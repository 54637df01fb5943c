// The exchange and session answers are read while they arrive, in pieces of
// whatever size the connection hands over. The same text read in pieces of 1
// to 7 bytes must give what it gives when read whole: the same record, or the
// same error at the same position.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quillset/base/result.h"
#include "quillset/json/reader.h"
#include "../tests/sample_records.h"

namespace {

struct ReadError {
  std::string text;
  const std::string& display() const { return text; }
};

// Hands the text out in pieces whose sizes (1 to 7) come from `sizes`, in turn.
class PieceStream {
 public:
  PieceStream(std::string_view text, std::string_view sizes) : m_text(text), m_sizes(sizes) {}

  quillset::Result<std::size_t, ReadError> read_some(std::span<char> buffer) {
    const std::uint8_t pick = m_sizes.empty() ? 0 : static_cast<std::uint8_t>(m_sizes[m_turn++ % m_sizes.size()]);
    const std::size_t piece = std::min({buffer.size(), m_text.size(), static_cast<std::size_t>(pick % 7 + 1)});
    std::memcpy(buffer.data(), m_text.data(), piece);
    m_text.remove_prefix(piece);
    return piece;
  }

 private:
  std::string_view m_text;
  std::string_view m_sizes;
  std::size_t m_turn = 0;
};

void require(bool condition) {
  if (!condition) std::abort();
}

template <class T>
void same_either_way(std::string_view text, std::string_view sizes) {
  auto whole = quillset::json::read<T>(text);
  PieceStream stream(text, sizes);
  auto pieces = quillset::json::read_stream<T>(stream);
  require(whole.has_value() == pieces.has_value());
  if (whole) {
    require(*whole == *pieces);
  } else {
    require(whole.error().display() == pieces.error().display());
  }
}

}  // namespace

namespace sample_records {
bool operator==(const Exchange& a, const Exchange& b) { return a.token == b.token && a.user == b.user; }
bool operator==(const Session& a, const Session& b) { return a.user == b.user; }
}  // namespace sample_records

// The first bytes choose the piece sizes; the rest is the text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t size_count = std::min<std::size_t>(data[0] % 16 + 1, size - 1);
  const std::string_view sizes(reinterpret_cast<const char*>(data + 1), size_count);
  const std::string_view text(reinterpret_cast<const char*>(data + 1 + size_count), size - 1 - size_count);
  same_either_way<sample_records::Exchange>(text, sizes);
  same_either_way<std::optional<sample_records::Session>>(text, sizes);
  return 0;
}
