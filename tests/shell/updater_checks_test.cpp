// The self-updater's version order and signature checks, which need neither
// a window nor a server (the Windows build runs them too). The signatures
// were made once by minisign 0.11 over kPackage with a key made for this
// test alone; updater_test.cpp signs afresh with the tool.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "shell/updater_minisign.hpp"
#include "shell/updater_semver.hpp"

namespace b2::shell::updater {
namespace {

// Both signatures below cover exactly these 24 bytes, newline included, so a change to this text
// means making both signatures again with the same key.
constexpr std::string_view kPackage = "Brimholt2 1.3.0 package\n";
constexpr std::string_view kPublicKey =
    "untrusted comment: minisign public key 893695E08D5717A3\n"
    "RWSjF1eN4JU2iSiktG5eBVX32oT+b+jXatgfT+l0MbHHyQd9z7NIB05D\n";
// The form that signs a hash of the package; parse_signature reports it as prehashed, while
// kLegacySignature comes out as not prehashed.
constexpr std::string_view kHashedSignature =
    "untrusted comment: signature from minisign secret key\n"
    "RUSjF1eN4JU2iQVXTZkIRNk3bknI3bXfLmv/Uh2w7LAVDw2KO44K4lebH/NFjMBPXJydsBUPlQds2N3sH14LkPLURtvtSNxBkQw=\n"
    "trusted comment: timestamp:1 file:pkg\n"
    "59TYApNHX18CuoEojUoYy3VkpP0ZakMNEeJ6Pl4HDwY6wbGroRcUxKEEoddwv5HXmcbhRRQCo4VZ5vkgVmRyCg==\n";
constexpr std::string_view kLegacySignature =
    "untrusted comment: signature from minisign secret key\n"
    "RWSjF1eN4JU2iQdl1E4aMEWB7TB8krAPG0yceskq/VvddsONc6CAwlEwRMIrDj5dcoASiEPJe/O903smc0Ux0v0HSdP+mS+VsQ8=\n"
    "trusted comment: legacy\n"
    "G+5oJTtv/3VfknaQ8FpcF07/vzG0B4b74kuTy5ab9QgdSAH52W77e1/kYA8l0TfHkrsj7Uaz+7CXTDPiB+fNBw==\n";

// The span only views the characters, so the string behind it must outlive the call it is passed
// to.
std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(UpdaterParts, Versions) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  // The order is that of Semantic Versioning: numbers compare as numbers (10 is above 9), build
  // metadata does not count, a pre-release ranks below its release, a numeric identifier ranks
  // below an alphanumeric one, and a longer pre-release wins when its beginning is equal.
  for (const auto& c : std::vector<Case>{{"1.3.0", "1.2.1", 1},
                                         {"1.2.10", "1.2.9", 1},
                                         {"2.0.0", "1.99.99", 1},
                                         {"1.2.1", "1.2.1+build.7", 0},
                                         {"1.3.0-rc.1", "1.3.0", -1},
                                         {"1.3.0-rc.2", "1.3.0-rc.10", -1},
                                         {"1.3.0-alpha", "1.3.0-1", 1},
                                         {"1.3.0-alpha", "1.3.0-alpha.1", -1}}) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    auto a = parse_version(c.a), b = parse_version(c.b);
    ASSERT_TRUE(a && b);
    auto o = compare(*a, *b);
    // Reduces the ordering to -1, 0 or 1, so 1.3.0-rc.1 against 1.3.0 gives -1.
    EXPECT_EQ(o < 0 ? -1 : o > 0 ? 1 : 0, c.order);
  }
  // In turn: empty, no patch number, a prefix, a leading zero, an empty pre-release, a letter for
  // a number, a leading zero in a numeric pre-release, and a fourth number.
  for (const char* bad : {"", "1.2", "v1.2.1", "1.02.1", "1.2.1-", "1.2.x", "1.2.1-01", "1.2.1.0"}) {
    EXPECT_FALSE(parse_version(bad)) << bad;
  }
}

TEST(UpdaterParts, MinisignSignaturesOfBothFormsVerifyAndAChangedByteDoesNot) {
  auto key = parse_public_key_file(kPublicKey);
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(key_id_text(key->id), "893695E08D5717A3");
  std::string changed(kPackage);
  // Only the case of the first letter changes; the length stays equal, so the refusal cannot come
  // from a size check.
  changed[0] = 'b';
  for (std::string_view text : {kHashedSignature, kLegacySignature}) {
    auto sig = parse_signature(text);
    ASSERT_TRUE(sig) << sig.error();
    EXPECT_EQ(sig->prehashed, text == kHashedSignature);
    // This needs no package: it checks the key and the trusted comment, so a failure further down
    // is about the package bytes alone.
    EXPECT_TRUE(verify_signer(*key, *sig));
    auto good = verify_package_bytes(*key, *sig, bytes(kPackage));
    EXPECT_TRUE(good) << good.error();
    auto bad = verify_package_bytes(*key, *sig, bytes(changed));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "the update package does not match its signature");
  }

  // The streamed hash is the one the "ED" form signs.
  auto sig = parse_signature(kHashedSignature);
  ASSERT_TRUE(sig);
  Hasher h;
  // Two uneven pieces, 10 and 14 bytes, must give the same hash as the whole package.
  h.update({kPackage.data(), 10});
  h.update({kPackage.data() + 10, kPackage.size() - 10});
  EXPECT_TRUE(verify_package_hash(*key, *sig, h.finish()));

  // A trusted comment changed after signing gives the signer away.
  std::string forged(kHashedSignature);
  // Both texts are 11 characters long, so the signature still parses and only verify_signer can
  // object.
  forged.replace(forged.find("timestamp:1"), 11, "timestamp:2");
  auto forged_sig = parse_signature(forged);
  ASSERT_TRUE(forged_sig);
  auto signer = verify_signer(*key, *forged_sig);
  ASSERT_FALSE(signer);
  EXPECT_EQ(signer.error(), "the update signature's trusted comment does not verify (it was changed)");
}

}  // namespace
}  // namespace b2::shell::updater
