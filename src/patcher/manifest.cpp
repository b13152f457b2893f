#include "patcher/manifest.hpp"

#include <cstring>
#include <istream>
#include <span>
#include <streambuf>
#include <unordered_set>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "net/mirrors.hpp"
#include "platform/clock.hpp"
#include "platform/log.hpp"

namespace b2::patcher {
namespace {

using json = nlohmann::json;

// Receives the parser's events and builds the entries as they pass. It keeps
// no tree: only the entry being read, a nesting counter for values it skips,
// and the names of the keys already seen in the current object.
//
// Depth 1 is the top-level array, depth 2 an element; the fields of an
// element are values at depth 2. A value of an unknown key is skipped whole,
// whatever it holds.
class ManifestReader {
 public:
  std::vector<PatchFile> entries;
  std::string error;  // set when decoding stops

  bool null() { return scalar("null"); }
  bool boolean(bool) { return scalar("a boolean"); }
  bool number_integer(json::number_integer_t) { return scalar("a number"); }
  bool number_float(json::number_float_t, const json::string_t&) { return scalar("a number"); }
  bool binary(json::binary_t&) { return scalar("binary data"); }

  bool number_unsigned(json::number_unsigned_t value) {
    if (skipping_ > 0) return true;
    if (depth_ == kElement && kind_ == Kind::object) {
      if (field_ == Field::size || field_ == Field::hash) {
        (field_ == Field::size ? current_.size : current_.hash) = value;
        field_ = Field::none;
        return true;
      }
      if (field_ == Field::unknown) return skip_scalar();
      return field_error();
    }
    if (depth_ == kElement && kind_ == Kind::array) {
      if (array_values_ == 1 || array_values_ == 2) {
        (array_values_ == 1 ? current_.size : current_.hash) = value;
        ++array_values_;
        return true;
      }
      return array_value_error("fileName is not a string");
    }
    return scalar("a number");
  }

  bool string(json::string_t& value) {
    if (skipping_ > 0) return true;
    if (depth_ == kElement && kind_ == Kind::object) {
      if (field_ == Field::file_name) {
        current_.file_name = std::move(value);
        field_ = Field::none;
        return true;
      }
      if (field_ == Field::unknown) return skip_scalar();
      return field_error();
    }
    if (depth_ == kElement && kind_ == Kind::array) {
      if (array_values_ == 0) {
        current_.file_name = std::move(value);
        ++array_values_;
        return true;
      }
      return array_value_error("size and hash must be unsigned 64-bit integers");
    }
    return scalar("a string");
  }

  bool start_object(std::size_t) { return start_container(Kind::object); }
  bool start_array(std::size_t) { return start_container(Kind::array); }

  bool end_object() {
    if (skipping_ > 0) return end_skipped();
    // Only an element can be an object here: anything else was refused at its start.
    --depth_;
    if ((seen_ & kAllFields) != kAllFields) {
      const char* missing = (seen_ & bit(Field::file_name)) == 0 ? "fileName"
                            : (seen_ & bit(Field::size)) == 0    ? "size"
                                                                 : "hash";
      return stop(fmt::format("entry {}: \"{}\" is missing", entry_number(), missing));
    }
    return finish_element();
  }

  bool end_array() {
    if (skipping_ > 0) return end_skipped();
    --depth_;
    if (depth_ == 0) {
      top_done_ = true;
      return true;
    }
    if (array_values_ != 3) {
      return stop(fmt::format("entry {}: an array entry holds {} values instead of 3", entry_number(), array_values_));
    }
    return finish_element();
  }

  bool key(json::string_t& name) {
    if (skipping_ > 0) return true;
    Field f = Field::unknown;
    if (name == "fileName") {
      f = Field::file_name;
    } else if (name == "size") {
      f = Field::size;
    } else if (name == "hash") {
      f = Field::hash;
    }
    if (f != Field::unknown) {
      if ((seen_ & bit(f)) != 0) return stop(fmt::format("entry {}: key \"{}\" given twice", entry_number(), name));
      seen_ |= bit(f);
    } else if (!other_keys_.insert(name).second) {
      return stop(fmt::format("entry {}: a key given twice", entry_number()));
    }
    field_ = f;
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    if (error.empty()) error = fmt::format("invalid JSON at byte {}", position);
    return false;
  }

 private:
  enum class Kind { object, array };
  enum class Field { none, file_name, size, hash, unknown };
  static constexpr int kElement = 2;
  static constexpr unsigned bit(Field f) { return 1u << static_cast<unsigned>(f); }
  static constexpr unsigned kAllFields = (1u << 1) | (1u << 2) | (1u << 3);

  std::size_t entry_number() const { return entries.size() + 1; }

  bool stop(std::string text) {
    error = std::move(text);
    return false;
  }

  // A value that no field accepts, unless it belongs to an unknown key.
  bool scalar(const char* what) {
    if (skipping_ > 0) return true;
    if (depth_ == 0) return stop(fmt::format("the document is {}, not an array", what));
    if (depth_ == 1) return stop(fmt::format("entry {} is {}, not an object or an array", entry_number(), what));
    if (kind_ == Kind::object) {
      if (field_ == Field::unknown) return skip_scalar();
      return field_error();
    }
    return array_value_error(array_values_ == 0 ? "fileName is not a string"
                                                : "size and hash must be unsigned 64-bit integers");
  }

  bool field_error() {
    if (field_ == Field::file_name) return stop(fmt::format("entry {}: \"fileName\" is not a string", entry_number()));
    return stop(fmt::format("entry {}: \"{}\" is not an unsigned 64-bit integer", entry_number(),
                            field_ == Field::size ? "size" : "hash"));
  }

  bool skip_scalar() {
    field_ = Field::none;
    return true;
  }

  bool array_value_error(const char* what) {
    if (array_values_ >= 3) {
      return stop(fmt::format("entry {}: an array entry holds more than 3 values", entry_number()));
    }
    return stop(fmt::format("entry {}: {}", entry_number(), what));
  }

  bool start_container(Kind kind) {
    if (skipping_ > 0) {
      ++skipping_;
      return true;
    }
    if (depth_ == 0) {
      if (top_done_ || kind != Kind::array) return stop("the document is not an array");
      depth_ = 1;
      return true;
    }
    if (depth_ == 1) {
      depth_ = kElement;
      kind_ = kind;
      current_ = PatchFile{};
      seen_ = 0;
      array_values_ = 0;
      field_ = Field::none;
      other_keys_.clear();
      return true;
    }
    // Inside an element: only the value of an unknown key may nest.
    if (kind_ == Kind::object && field_ == Field::unknown) {
      skipping_ = 1;
      return true;
    }
    if (kind_ == Kind::array) return array_value_error("an array entry holds a nested value");
    return field_error();
  }

  bool end_skipped() {
    if (--skipping_ == 0) field_ = Field::none;
    return true;
  }

  bool finish_element() {
    entries.push_back(std::move(current_));
    current_ = PatchFile{};
    return true;
  }

  int depth_ = 0;
  bool top_done_ = false;
  Kind kind_ = Kind::object;                    // of the element being read
  PatchFile current_;                           // the element being read
  unsigned seen_ = 0;                           // bits of the fields met in the current object
  std::size_t array_values_ = 0;                // values met in the current array element
  Field field_ = Field::none;                   // which field the next value belongs to
  std::size_t skipping_ = 0;                    // nesting inside a skipped value
  std::unordered_set<std::string> other_keys_;  // unknown keys of the current object
};

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

using NextPiece = std::function<std::expected<std::span<const char>, net::HttpError>()>;

// The document's bytes for the parser, pulled piece by piece as it reads, so
// that only one piece is held at a time. It also enforces what the parser
// does not: the bound on the document's length, no byte-order mark (the
// parser would step over one), and no raw NUL byte (the parser takes one for
// the end of the input, so "[]\0junk" would pass; it is legal nowhere in a
// JSON text). At any of these it ends the input, and the caller asks why.
class PieceBuffer : public std::streambuf {
 public:
  explicit PieceBuffer(NextPiece next) : next_(std::move(next)) {}

  std::optional<net::HttpError> read_error;  // the body could not be read
  bool too_long = false;                     // the document passed kMaxDocumentBytes
  std::optional<std::size_t> nul_at;         // 1-based position of a NUL byte

  bool starts_with_bom() const { return head_ == kUtf8Bom; }

 protected:
  int_type underflow() override {
    while (!ended_) {
      auto piece = next_();
      if (!piece) {
        read_error = std::move(piece.error());
        ended_ = true;
        break;
      }
      if (piece->empty()) {
        ended_ = true;
        break;
      }
      std::span<const char> bytes = *piece;
      if (bytes.size() > kMaxDocumentBytes - total_) {
        too_long = true;
        ended_ = true;
        break;
      }
      if (const void* nul = std::memchr(bytes.data(), '\0', bytes.size())) {
        const auto k = static_cast<std::size_t>(static_cast<const char*>(nul) - bytes.data());
        nul_at = total_ + k + 1;
        bytes = bytes.first(k);
        ended_ = true;
      }
      for (std::size_t i = 0; i < bytes.size() && head_.size() < kUtf8Bom.size(); ++i) head_ += bytes[i];
      total_ += bytes.size();
      if (bytes.empty()) continue;
      // The parser only reads through the get area.
      char* p = const_cast<char*>(bytes.data());
      setg(p, p, p + bytes.size());
      return traits_type::to_int_type(*p);
    }
    return traits_type::eof();
  }

 private:
  NextPiece next_;
  std::size_t total_ = 0;
  bool ended_ = false;
  std::string head_;  // the first bytes, for the byte-order mark
};

// Why a document was not decoded: the body could not be read (its own
// error), or what it held is no valid document (a text).
using DecodeFailure = std::variant<net::HttpError, std::string>;

std::expected<std::vector<PatchFile>, DecodeFailure> decode_pieces(NextPiece next) {
  PieceBuffer buffer(std::move(next));
  std::istream in(&buffer);
  ManifestReader reader;
  const bool ok = json::sax_parse(in, &reader, json::input_format_t::json, /*strict=*/true,
                                  /*ignore_comments=*/false);
  auto invalid = [](std::string text) { return std::unexpected(DecodeFailure(std::move(text))); };
  if (buffer.read_error) return std::unexpected(DecodeFailure(std::move(*buffer.read_error)));
  if (buffer.too_long) return invalid(fmt::format("the document is longer than {} bytes", kMaxDocumentBytes));
  if (buffer.starts_with_bom()) return invalid("the document starts with a byte-order mark");
  if (buffer.nul_at) return invalid(fmt::format("invalid JSON at byte {}", *buffer.nul_at));
  if (!ok) return invalid(reader.error.empty() ? std::string("invalid JSON") : std::move(reader.error));
  return std::move(reader.entries);
}

}  // namespace

Result<std::vector<PatchFile>> decode_manifest(std::string_view text) {
  bool given = false;
  auto decoded = decode_pieces([&]() -> std::expected<std::span<const char>, net::HttpError> {
    if (given) return std::span<const char>{};
    given = true;
    return std::span<const char>(text.data(), text.size());
  });
  if (!decoded) {
    // A text in memory is always read to its end.
    if (auto* why = std::get_if<std::string>(&decoded.error())) return fail(std::move(*why));
    return fail(std::get<net::HttpError>(decoded.error()).description);
  }
  return std::move(*decoded);
}

std::expected<std::vector<PatchFile>, net::HttpError> read_manifest_json(net::Response& response) {
  auto decoded = decode_pieces([&response] { return response.next_chunk(); });
  if (!decoded) {
    if (auto* body = std::get_if<net::HttpError>(&decoded.error())) return std::unexpected(std::move(*body));
    return std::unexpected(net::HttpError{
        .description = "error decoding response body: " + std::get<std::string>(std::move(decoded.error())),
        .causes = {},
        .kind = net::FailureKind::other});
  }
  return std::move(*decoded);
}

namespace {

std::string_view failure_class(const net::HttpError& e) {
  if (e.is_timeout()) return "timeout";
  if (e.is_connect()) return "connect failed (DNS/firewall/ISP)";
  if (e.is_request()) return "request failed (TLS/firewall)";
  return "unknown";
}

constexpr std::string_view kManifestName = "files.json";

}  // namespace

Result<std::vector<PatchFile>> fetch_manifest(const net::HttpClient& client, const ManifestFetchSchedule& schedule) {
  const std::vector<std::string> urls = net::mirror_urls_for(kManifestName);
  const std::size_t attempts = schedule.pauses.size();
  std::optional<std::string> last_error;

  for (std::size_t i = 0; i < urls.size(); ++i) {
    const std::size_t m = i + 1;
    const std::string& url = urls[i];
    for (std::size_t k = 1; k <= attempts; ++k) {
      const std::chrono::milliseconds pause = schedule.pauses[k - 1];
      if (pause.count() > 0) {
        log::warn(log::kPatcher, "Retrying manifest fetch on mirror {} (attempt {}/{}) after {}ms", m, k, attempts,
                  pause.count());
        platform::clock().sleep_for(pause);
      }

      auto response = client.get(url).send();
      if (!response) {
        const std::string chain = net::error_chain_text(response.error());
        last_error = fmt::format("mirror {} ({}): {} \u2014 {}", m, url, failure_class(response.error()), chain);
        log::warn(log::kPatcher, "Mirror {} attempt {} failed: {}", m, k, chain);
        continue;
      }
      if (!response->is_success()) {
        const std::string status = response->status_text();
        last_error = fmt::format("mirror {} ({}): HTTP {}", m, url, status);
        log::warn(log::kPatcher, "Mirror {} answered HTTP {}, trying next", m, status);
        break;
      }

      log::info(log::kPatcher, "Manifest fetched from mirror {}/{}: {}", m, urls.size(), url);
      // The mirror becomes the active one before its body is read, so even a
      // body that then fails to decode has chosen the mirror.
      if (url.ends_with(kManifestName)) {
        net::set_active_mirror(std::string_view(url).substr(0, url.size() - kManifestName.size()));
      }
      auto files = read_manifest_json(*response);
      if (!files) return fail("Failed to parse file manifest: " + files.error().description);
      return std::move(*files);
    }
    log::warn(log::kPatcher, "Mirror {} exhausted, trying next", m);
  }

  return fail(
      fmt::format("Failed to reach any of {} patch mirror(s). Check your internet, antivirus, or DNS. Last error: {}",
                  urls.size(), last_error.value_or("no error captured")));
}

std::optional<std::vector<PatchFile>> fetch_delete_list(const net::HttpClient& client) {
  return fetch_delete_list(client, net::delete_list_url());
}

std::optional<std::vector<PatchFile>> fetch_delete_list(const net::HttpClient& client, const std::string& url) {
  auto response = client.get(url).send();
  if (!response || !response->is_success()) return std::vector<PatchFile>{};
  auto files = read_manifest_json(*response);
  if (!files) return std::nullopt;
  return std::move(*files);
}

}  // namespace b2::patcher
