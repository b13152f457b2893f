#include "content.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "rng.hpp"

namespace b2::game {

namespace {

// Content is a run of blocks of three sorts. Their shares per kind give each
// kind the compressibility of its real counterpart: text and tables squeeze
// well, packed models and levels about half, media and packed archives
// hardly at all.
constexpr std::size_t kBlock = 64 << 10;

enum class Block { text, table, noise };

struct Mix {
  unsigned text, table;  // per cent; the rest is noise
};

Mix mix_for(Kind kind) {
  switch (kind) {
    case Kind::text: return {80, 20};
    case Kind::executable: return {35, 50};
    case Kind::binary: return {35, 50};
    case Kind::media: return {10, 50};
    case Kind::archive: return {30, 50};
  }
  return {35, 50};
}

constexpr std::array<std::string_view, 48> kWords{
    "the",    "of",       "player",  "quest",   "damage",   "health", "mana",     "item",    "level",  "spawn",
    "north",  "gate",     "enemy",   "reward",  "gold",     "silver", "shield",   "sword",   "arrow",  "fire",
    "water",  "stone",    "village", "guard",   "merchant", "night",  "day",      "speed",   "range",  "cooldown",
    "effect", "duration", "target",  "area",    "bonus",    "chance", "critical", "defence", "attack", "name",
    "id",     "value",    "type",    "texture", "model",    "sound",  "script",   "trigger"};

void fill_text(Rng& rng, char* p, std::size_t n) {
  char* const end = p + n;
  while (p < end) {
    // One "line" of a table or script: key, a few words, a number.
    char line[160];
    std::size_t len = 0;
    auto put = [&](std::string_view s) {
      const std::size_t k = std::min(s.size(), sizeof line - len);
      std::memcpy(line + len, s.data(), k);
      len += k;
    };
    const std::uint64_t r = rng.next();
    put(kWords[r % kWords.size()]);
    put("_");
    put(kWords[(r >> 8) % kWords.size()]);
    put(" = \"");
    const unsigned words = 2 + static_cast<unsigned>((r >> 16) % 6);
    for (unsigned w = 0; w < words; ++w) {
      if (w) put(" ");
      put(kWords[rng.below(kWords.size())]);
    }
    put("\" ");
    char num[24];
    const int k = std::snprintf(num, sizeof num, "%u", static_cast<unsigned>((r >> 32) % 100000));
    put(std::string_view(num, static_cast<std::size_t>(std::max(k, 0))));
    put("\n");
    const std::size_t take = std::min<std::size_t>(len, static_cast<std::size_t>(end - p));
    std::memcpy(p, line, take);
    p += take;
  }
}

// Fixed-size records that share a layout: an id counting up, a few small
// numbers and a few bytes of real entropy, as in a level or model table.
void fill_table(Rng& rng, char* p, std::size_t n) {
  unsigned char tmpl[32];
  for (std::size_t i = 0; i < sizeof tmpl; i += 8) {
    const std::uint64_t v = rng.next();
    std::memcpy(tmpl + i, &v, 8);
  }
  std::uint32_t id = static_cast<std::uint32_t>(rng.next());
  char* const end = p + n;
  while (p < end) {
    unsigned char rec[32];
    std::memcpy(rec, tmpl, sizeof rec);
    ++id;
    std::memcpy(rec, &id, 4);
    const std::uint64_t r = rng.next();
    // The changing fields sit together, as in a record whose header varies
    // and whose body repeats.
    rec[4] = static_cast<unsigned char>(r & 0x0F);
    rec[5] = static_cast<unsigned char>((r >> 8) & 0x3F);
    rec[6] = static_cast<unsigned char>(r >> 16);
    rec[7] = static_cast<unsigned char>((r >> 32) & 0x07);
    const std::size_t take = std::min<std::size_t>(sizeof rec, static_cast<std::size_t>(end - p));
    std::memcpy(p, rec, take);
    p += take;
  }
}

void fill_noise(Rng& rng, char* p, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const std::uint64_t v = rng.next();
    std::memcpy(p + i, &v, 8);
  }
  if (i < n) {
    const std::uint64_t v = rng.next();
    std::memcpy(p + i, &v, n - i);
  }
}

}  // namespace

void fill_segment(Kind kind, std::uint64_t seed, std::uint64_t file, std::uint64_t segment, std::span<char> out) {
  Rng rng(mix_seed(seed, file, segment));
  const Mix mix = mix_for(kind);
  std::size_t pos = 0;
  if (kind == Kind::executable && segment == 0 && out.size() >= 2) {
    out[0] = 'M';
    out[1] = 'Z';
    pos = 2;
  }
  while (pos < out.size()) {
    const std::size_t n = std::min(kBlock, out.size() - pos);
    const auto pick = static_cast<unsigned>(rng.below(100));
    char* p = out.data() + pos;
    if (pick < mix.text) {
      fill_text(rng, p, n);
    } else if (pick < mix.text + mix.table) {
      fill_table(rng, p, n);
    } else {
      fill_noise(rng, p, n);
    }
    pos += n;
  }
}

}  // namespace b2::game
