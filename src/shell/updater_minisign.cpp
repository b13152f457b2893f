/*
 * Reads minisign key and signature texts into fixed-size structs and checks Ed25519 signatures
 * with libsodium. The parsers split the text into lines, decode the Base64 ones and accept only
 * exact lengths and algorithm letters, which keeps the copies into the arrays within bounds.
 * verify_signer checks the key id and the trusted comment; the package is verified separately,
 * from its hash or its bytes. Hasher builds that hash piece by piece: construct it, call update as
 * often as needed, then finish once.
 */
#include "shell/updater_minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

#include <fmt/format.h>

namespace b2::shell::updater {
namespace {

// Hasher keeps libsodium's state as raw bytes, so the build has to stop if that state outgrows the
// buffer.
static_assert(sizeof(crypto_generichash_state) <= sizeof(Hasher::state));

constexpr std::string_view kUntrusted = "untrusted comment:";
// The trailing space belongs to the prefix: what follows it is the signed text, and one space more
// or less would break the global signature.
constexpr std::string_view kTrusted = "trusted comment: ";
// minisign's own limit on a trusted comment.
constexpr std::size_t kMaxComment = 1024;

void init_sodium() {
  // The static makes the initialisation run once, even when several threads arrive together.
  static const int ok = sodium_init();
  (void)ok;
}

Result<std::vector<std::uint8_t>> base64(std::string_view text) {
  init_sodium();
  // Four characters carry three bytes, and the extra 3 leave room for an incomplete last group: 56
  // characters get 45 bytes for the 42 of a public key.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  // Given `end`, libsodium stops at the first foreign character without an error, so comparing it
  // with the end of the text is what refuses trailing characters.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    // Callers look only at the failure and give their own message.
    return fail("");
  }
  out.resize(len);
  return out;
}

// The lines of a small text file: "\n" or "\r\n" endings, a missing last
// ending allowed, nothing after the expected lines but empty ones.
std::vector<std::string_view> lines(std::string_view text) {
  // The views point into `text`, which must outlive them. "a\r\n\nb\n" gives "a", "" and "b": only
  // empty lines at the end are dropped.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text = text.substr(nl + 1);
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

}  // namespace

std::string key_id_text(const KeyId& id) {
  // minisign reads the eight bytes as a little-endian number.
  std::string out;
  // Last byte first: the id bytes 01 02 03 04 05 06 07 08 print as "0807060504030201".
  for (auto it = id.rbegin(); it != id.rend(); ++it) out += fmt::format("{:02X}", *it);
  return out;
}

Result<PublicKey> parse_public_key_file(std::string_view text) {
  auto l = lines(text);
  if (l.size() != 2 || !l[0].starts_with(kUntrusted)) {
    return fail("the update public key is not a minisign public-key file (two lines: a comment and the key)");
  }
  auto raw = base64(l[1]);
  // 42 bytes are 2 algorithm letters, 8 of key id and 32 of key. The size is tested first, so the
  // indexing stays in range.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') {
    return fail("the update public key is not an Ed25519 minisign key");
  }
  PublicKey k;
  std::memcpy(k.id.data(), raw->data() + 2, 8);
  std::memcpy(k.key.data(), raw->data() + 10, 32);
  return k;
}

Result<PublicKey> parse_public_key_base64(std::string_view text) {
  auto raw = base64(text);
  if (!raw) return fail("the update public key is not Base64 text");
  // There are two layers of Base64: the outer one wraps the whole file, the inner one is the key
  // line within it.
  return parse_public_key_file(std::string_view(reinterpret_cast<const char*>(raw->data()), raw->size()));
}

Result<Signature> parse_signature(std::string_view text) {
  auto l = lines(text);
  if (l.size() != 4 || !l[0].starts_with(kUntrusted) || !l[2].starts_with(kTrusted)) {
    return fail("the update signature is not a minisign signature file");
  }
  auto raw = base64(l[1]);
  // 74 bytes are 2 algorithm letters, 8 of key id and 64 of signature.
  if (!raw || raw->size() != 74 || (*raw)[0] != 'E' || ((*raw)[1] != 'D' && (*raw)[1] != 'd')) {
    return fail("the update signature is not an Ed25519 minisign signature");
  }
  Signature s;
  s.prehashed = (*raw)[1] == 'D';
  std::memcpy(s.key_id.data(), raw->data() + 2, 8);
  std::memcpy(s.signature.data(), raw->data() + 10, 64);
  s.trusted_comment = std::string(l[2].substr(kTrusted.size()));
  if (s.trusted_comment.size() > kMaxComment) return fail("the update signature's trusted comment is too long");
  auto global = base64(l[3]);
  if (!global || global->size() != 64) return fail("the update signature has no valid global signature");
  std::memcpy(s.global_signature.data(), global->data(), 64);
  return s;
}

Status verify_signer(const PublicKey& key, const Signature& sig) {
  init_sodium();
  // The id is only a label, compared first for an error that names both keys; the proof is the
  // signature check below.
  if (sig.key_id != key.id) {
    return fail(fmt::format("the update is signed by another key ({}, not the launcher's key {})",
                            key_id_text(sig.key_id), key_id_text(key.id)));
  }
  // Rebuilds the signed bytes: the 64 signature bytes, then the comment without prefix or line
  // ending. A comment of 20 bytes gives 84.
  std::vector<std::uint8_t> signed_text(sig.signature.begin(), sig.signature.end());
  signed_text.insert(signed_text.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), signed_text.data(), signed_text.size(),
                                  key.key.data()) != 0) {
    return fail("the update signature's trusted comment does not verify (it was changed)");
  }
  return {};
}

Status verify_package_hash(const PublicKey& key, const Signature& sig, const Blake2b512& hash) {
  init_sodium();
  // A legacy signature covers the file itself, so it could not match a hash.
  if (!sig.prehashed) return fail("a legacy signature needs the package's bytes");
  if (crypto_sign_verify_detached(sig.signature.data(), hash.data(), hash.size(), key.key.data()) != 0) {
    return fail("the update package does not match its signature");
  }
  return {};
}

Status verify_package_bytes(const PublicKey& key, const Signature& sig, std::span<const std::uint8_t> bytes) {
  init_sodium();
  if (sig.prehashed) {
    Hasher h;
    h.update(std::span<const char>(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return verify_package_hash(key, sig, h.finish());
  }
  if (crypto_sign_verify_detached(sig.signature.data(), bytes.data(), bytes.size(), key.key.data()) != 0) {
    return fail("the update package does not match its signature");
  }
  return {};
}

Hasher::Hasher() {
  init_sodium();
  // No key and a 64-byte result; the length must agree with the one finish asks for.
  crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(state), nullptr, 0, 64);
}

void Hasher::update(std::span<const char> bytes) {
  crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(state),
                            reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Ends the hash: neither update nor finish may be called on this Hasher afterwards.
Blake2b512 Hasher::finish() {
  Blake2b512 out{};
  crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(state), out.data(), out.size());
  return out;
}

}  // namespace b2::shell::updater
