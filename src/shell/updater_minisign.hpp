#pragma once

// minisign's public-key and signature files, verified with libsodium.
//
// A public-key file is two lines: an untrusted comment, then Base64 of
// "Ed" + key id (8 bytes) + Ed25519 public key (32 bytes). A signature file
// is four: an untrusted comment; Base64 of the algorithm ("ED": Ed25519 over
// the BLAKE2b-512 hash of the file, the default; "Ed": over the file itself,
// the legacy form) + key id + signature (64 bytes); "trusted comment: TEXT";
// Base64 of the global signature (64 bytes) over the signature bytes
// followed by TEXT, which is what makes the trusted comment trustworthy.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace b2::shell::updater {

using KeyId = std::array<std::uint8_t, 8>;
using Blake2b512 = std::array<std::uint8_t, 64>;

struct PublicKey {
  KeyId id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = true;  // "ED"; false for the legacy "Ed"
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// The key id as minisign prints it ("A1B2...", 16 hexadecimal digits).
std::string key_id_text(const KeyId& id);

// The text of a public-key file.
Result<PublicKey> parse_public_key_file(std::string_view text);
// Base64 of a public-key file, as the build configures it.
Result<PublicKey> parse_public_key_base64(std::string_view base64);

Result<Signature> parse_signature(std::string_view text);

// Before the package is looked at: the signature names this key and its
// trusted comment carries the key's global signature.
Status verify_signer(const PublicKey& key, const Signature& sig);

// The package's own signature, from its BLAKE2b-512 hash ("ED") or from its
// bytes (either form; "ED" hashes them first).
Status verify_package_hash(const PublicKey& key, const Signature& sig, const Blake2b512& hash);
Status verify_package_bytes(const PublicKey& key, const Signature& sig, std::span<const std::uint8_t> bytes);

// A streaming BLAKE2b-512 hash, as the "ED" form signs it.
struct Hasher {
  alignas(64) unsigned char state[384]{};  // crypto_generichash_state
  Hasher();
  void update(std::span<const char> bytes);
  Blake2b512 finish();
};

}  // namespace b2::shell::updater
