// The updater's minisign verifier on one fixed, valid triple (a throwaway
// key's public half, a package, its signature in the prehashed and the
// legacy form; made once with the minisign tool, secret key discarded).
// The input changes one part of it and the verifier must never crash, and
// must accept exactly when what it decoded (key, signature, trusted comment,
// global signature, form) and the package are the original ones: a new
// untrusted comment or line ending still verifies, nothing else does.
//
// Input: byte 0 picks the signature form (bit 0), the part (bits 1-2: key
// file, signature file, its trusted comment, package) and the change (bits
// 3-4: xor, overwrite, insert, erase); bytes 1-2 are the offset (little
// endian, wrapped to the part); the rest are the bytes (erase: their count).

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz_check.hpp"
#include "shell/updater_minisign.hpp"

namespace {

namespace up = b2::shell::updater;

std::string read_fixture(const char* name) {
  std::ifstream in(std::string(B2_MINISIGN_FIXTURE_DIR) + "/" + name, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.empty()) b2::fuzz::property_failed("the minisign fixture is readable", __FILE__, __LINE__);
  return text;
}

struct Triple {
  std::string key, signature, package;
};

const Triple& original(bool legacy) {
  static const Triple prehashed{read_fixture("test-key.pub"), read_fixture("package.bin.minisig"),
                                read_fixture("package.bin")};
  static const Triple old{prehashed.key, read_fixture("package.bin.legacy.minisig"), prehashed.package};
  return legacy ? old : prehashed;
}

void change(std::string& part, std::size_t offset, unsigned how, std::string_view bytes) {
  switch (how) {
    case 0:  // xor
      for (std::size_t i = 0; i < bytes.size() && offset + i < part.size(); ++i) part[offset + i] ^= bytes[i];
      break;
    case 1:  // overwrite, growing the part at its end
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (offset + i < part.size())
          part[offset + i] = bytes[i];
        else
          part.push_back(bytes[i]);
      }
      break;
    case 2: part.insert(offset, bytes); break;
    default: {
      const std::size_t count = bytes.empty() ? 1 : static_cast<unsigned char>(bytes[0]);
      part.erase(offset, count);
      break;
    }
  }
}

struct Verdict {
  bool verified = false;
  bool same_content = false;
};

Verdict verify(const Triple& t, const Triple& orig) {
  auto key = up::parse_public_key_file(t.key);
  auto sig = up::parse_signature(t.signature);
  if (!key) B2_PROPERTY(!key.error().empty());
  if (!sig) B2_PROPERTY(!sig.error().empty());
  if (!key || !sig) return {};
  const auto want_key = up::parse_public_key_file(orig.key);
  const auto want_sig = up::parse_signature(orig.signature);
  B2_PROPERTY(want_key && want_sig);
  const bool same = key->id == want_key->id && key->key == want_key->key && sig->prehashed == want_sig->prehashed &&
                    sig->key_id == want_sig->key_id && sig->signature == want_sig->signature &&
                    sig->trusted_comment == want_sig->trusted_comment &&
                    sig->global_signature == want_sig->global_signature && t.package == orig.package;

  const auto signer = up::verify_signer(*key, *sig);
  if (!signer) B2_PROPERTY(!signer.error().empty());
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(t.package.data()), t.package.size());
  const auto package = up::verify_package_bytes(*key, *sig, bytes);
  if (!package) B2_PROPERTY(!package.error().empty());
  if (sig->prehashed) {
    // The streaming hash, fed in two pieces, agrees with the one-shot check.
    up::Hasher h;
    const std::size_t half = t.package.size() / 2;
    h.update(std::span(t.package.data(), half));
    h.update(std::span(t.package.data() + half, t.package.size() - half));
    B2_PROPERTY(up::verify_package_hash(*key, *sig, h.finish()).has_value() == package.has_value());
  } else {
    B2_PROPERTY(!up::verify_package_hash(*key, *sig, up::Blake2b512{}));
  }
  return {signer && package, same};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const bool legacy = size > 0 && (data[0] & 1) != 0;
  const Triple& orig = original(legacy);
  {
    // The fixture itself verifies, or no rejection below means anything.
    const Verdict v = verify(orig, orig);
    B2_PROPERTY(v.verified && v.same_content);
  }
  if (size < 3) return 0;

  Triple t = orig;
  const unsigned part = (data[0] >> 1) & 3;
  const unsigned how = (data[0] >> 3) & 3;
  const std::size_t offset = data[1] | (std::size_t{data[2]} << 8);
  const std::string_view bytes = b2::fuzz::as_text(data + 3, size - 3);
  std::string* target = part == 0 ? &t.key : part == 3 ? &t.package : &t.signature;
  std::size_t base = 0, length = target->size();
  if (part == 2) {
    // Only the text after "trusted comment: ", up to its line's end.
    base = t.signature.find("trusted comment: ") + std::string_view("trusted comment: ").size();
    length = t.signature.find('\n', base) - base;
  }
  std::string piece = target->substr(base, length);
  change(piece, offset % (piece.size() + 1), how, bytes);
  target->replace(base, length, piece);

  const Verdict v = verify(t, orig);
  B2_PROPERTY(v.verified == v.same_content);
  return 0;
}
