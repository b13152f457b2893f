#include "plan.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include <fmt/format.h>

#include "rng.hpp"

namespace b2::game {

namespace {

struct Folder {
  std::string_view path;
  Kind kind;
};

// Nested folders as a game ships them, some with blanks and letters outside
// ASCII, so that publishing and downloading see such names.
constexpr std::array<Folder, 18> kFolders{{
    {"Data", Kind::binary},
    {"Data/Maps", Kind::binary},
    {"Data/Maps/Old Town", Kind::binary},
    {"Data/Models/Characters", Kind::binary},
    {"Data/Models/Props", Kind::binary},
    {"Data/Textures", Kind::media},
    {"Data/Textures/Forêt", Kind::media},
    {"Data/Sound/Music", Kind::media},
    {"Data/Sound/Voice/Español", Kind::media},
    {"Data/Scripts", Kind::text},
    {"Data/UI", Kind::text},
    {"Data/UI/Fonts", Kind::binary},
    {"Localization/Français", Kind::text},
    {"Localization/Deutsch", Kind::text},
    {"Movies", Kind::media},
    {"Shaders/Cache Files", Kind::binary},
    {"Patch Notes", Kind::text},
    {"Packs", Kind::archive},
}};

constexpr std::array<std::string_view, 16> kStems{
    "castle",   "dungeon",    "forest edge", "harbour", "müller's forge", "village", "sky",    "tower",
    "creature", "weapon set", "armour",      "spell",   "interface",      "ambient", "träume", "quest"};

std::string_view extension_for(Kind kind, Rng& rng) {
  static constexpr std::array<std::string_view, 5> kText{"txt", "xml", "lua", "ini", "csv"};
  static constexpr std::array<std::string_view, 4> kBinary{"pak", "dat", "mdl", "bin"};
  static constexpr std::array<std::string_view, 4> kMedia{"dds", "ogg", "bik", "png"};
  switch (kind) {
    case Kind::text: return kText[rng.below(kText.size())];
    case Kind::media: return kMedia[rng.below(kMedia.size())];
    case Kind::archive: return "pak";
    case Kind::executable: return "dll";
    case Kind::binary: break;
  }
  return kBinary[rng.below(kBinary.size())];
}

double log_uniform(Rng& rng, double lo, double hi) {
  return std::exp(std::log(lo) + rng.unit() * (std::log(hi) - std::log(lo)));
}

}  // namespace

std::vector<PlannedFile> plan_game(std::size_t files, std::uint64_t bytes, std::uint64_t seed) {
  Rng rng(mix_seed(seed, 0x67616D65));  // "game"
  std::vector<PlannedFile> out;
  out.reserve(files);

  // The fixed files: the two programs the launcher starts, and names whose
  // compressed copies are named in the less common ways (no extension, a
  // leading dot, several dots).
  const std::array<PlannedFile, 5> fixed{{
      {"Brimholt2.exe", 0, Kind::executable},
      {"config.exe", 0, Kind::executable},
      {"readme", 0, Kind::text},
      {".version", 0, Kind::text},
      {"Data/Maps/level 1.backup.dat", 0, Kind::binary},
  }};
  for (std::size_t i = 0; i < std::min(files, fixed.size()); ++i) out.push_back(fixed[i]);

  for (std::size_t i = out.size(); i < files; ++i) {
    const Folder& folder = kFolders[rng.below(kFolders.size())];
    Kind kind = folder.kind;
    if (kind == Kind::binary && rng.below(10) == 0) kind = Kind::text;
    const std::string_view stem = kStems[rng.below(kStems.size())];
    // The running number keeps every name unique, also in any letter case.
    out.push_back(PlannedFile{fmt::format("{}/{} {:04}.{}", folder.path, stem, i, extension_for(kind, rng)), 0, kind});
  }

  // Sizes in three groups: a few files of several MB (and, in a large game,
  // a few archives of tens or hundreds of MB), then many small ones that
  // take the rest, spread over several orders of magnitude.
  std::vector<double> raw(out.size(), 0.0);
  const double total = static_cast<double>(bytes);
  std::vector<std::size_t> heavy, huge, bulk;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i].name == "readme") {
      raw[i] = std::min(3000.0, total / 100);
    } else if (out[i].name == ".version") {
      raw[i] = std::min(16.0, total / 1000);
    } else if (i < 2) {
      heavy.push_back(i);
    } else {
      bulk.push_back(i);
    }
  }
  // Pick the big ones from the ordinary files, spread over the list.
  const std::size_t n_heavy = bulk.size() >= 10 ? std::max<std::size_t>(1, bulk.size() * 3 / 100) : 0;
  const std::size_t n_huge =
      bytes >= (512ull << 20) && bulk.size() >= 10 ? std::max<std::size_t>(1, bulk.size() / 100) : 0;
  std::vector<std::size_t> rest;
  for (std::size_t k = 0; k < bulk.size(); ++k) {
    const std::size_t i = bulk[k];
    if (rng.below(bulk.size()) < n_huge && huge.size() < n_huge) {
      huge.push_back(i);
      out[i].kind = Kind::archive;
    } else if (rng.below(bulk.size()) < n_heavy && heavy.size() < n_heavy + 2) {
      heavy.push_back(i);
    } else {
      rest.push_back(i);
    }
  }
  double fixed_bytes = 0;
  for (std::size_t i = 0; i < out.size(); ++i) fixed_bytes += raw[i];

  double heavy_sum = 0, huge_sum = 0;
  for (std::size_t i : heavy)
    heavy_sum += raw[i] = i == 0   ? 6.0 * (1 << 20)
                          : i == 1 ? 1.5 * (1 << 20)
                                   : log_uniform(rng, 2.0 * (1 << 20), 8.0 * (1 << 20));
  const double huge_hi = std::max(64.0 * (1 << 20) + 1, std::min(1024.0 * (1 << 20), total / 8));
  for (std::size_t i : huge) huge_sum += raw[i] = log_uniform(rng, 64.0 * (1 << 20), huge_hi);
  for (std::size_t i : rest) raw[i] = log_uniform(rng, 8, 1 << 20);

  // Caps keep the small files a real share of the game.
  const double room = std::max(0.0, total - fixed_bytes);
  const double heavy_budget = std::min(heavy_sum, room * (rest.empty() ? 1.0 : 0.5));
  const double huge_budget = std::min(huge_sum, std::max(0.0, room - heavy_budget) * (rest.empty() ? 1.0 : 0.4));
  auto scale_group = [&](const std::vector<std::size_t>& group, double budget) {
    double sum = 0;
    for (std::size_t i : group) sum += raw[i];
    if (sum <= 0) return;
    for (std::size_t i : group) raw[i] *= budget / sum;
  };
  scale_group(heavy, heavy_budget);
  scale_group(huge, huge_budget);
  scale_group(rest, room - heavy_budget - huge_budget);

  // Whole bytes; what rounding leaves goes to the largest file, so the sum
  // is exact.
  std::uint64_t sum = 0;
  std::size_t largest = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i].size = static_cast<std::uint64_t>(std::floor(std::max(0.0, raw[i])));
    sum += out[i].size;
    if (out[i].size > out[largest].size) largest = i;
  }
  if (!out.empty()) {
    if (sum <= bytes) {
      out[largest].size += bytes - sum;
    } else {
      out[largest].size -= std::min(out[largest].size, sum - bytes);
    }
  }
  return out;
}

}  // namespace b2::game
