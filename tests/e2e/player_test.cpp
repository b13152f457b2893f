// The player's scenarios: the installed launcher against nginx mirrors,
// driven only by what the window shows and what a player does in it. Each
// state the test waits for is kept as a screenshot under e2e-artifacts/.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <regex>

#include "world.hpp"

namespace b2::e2e {
namespace {

// A full line of sizes, speed and time left, as the status bar shows them
// while downloading ("1.2 MB / 6.0 MB  ·  310 KB/s  ·  15s").
const std::regex kDownloadLine(
    R"(\d+(\.\d+)? (B|KB|MB|GB) / \d+(\.\d+)? (B|KB|MB|GB)  ·  \d+(\.\d)? (B|KB|MB)/s  ·  (\d+h \d+m|\d+m \d+s|\d+s))");

constexpr auto kPass = std::chrono::seconds(90);

void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::trunc) << text; }

std::string read(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), {}};
}

void choose_language(Session& s, const std::string& name) {
  const std::string button = s.find(".b2-lang-btn");
  ASSERT_FALSE(button.empty()) << "no language button";
  s.click(button);
  std::string entry;
  ASSERT_TRUE(wait_for([&] { return !(entry = s.find_by_text(".b2-lang-menu button", name)).empty(); }, 10s))
      << "the language menu shows no " << name;
  s.click(entry);
}

std::string start_button(Session& s) { return s.find(".b2-start"); }

// The status pill's word; the style sheet may draw it in capitals, which the
// driver reports as shown.
bool pill_shows(Session& s, const std::string& word, const std::string& capitals,
                std::chrono::milliseconds limit = 10s) {
  return wait_for(
      [&] {
        const std::string shown = s.text(s.find(".b2-state"));
        return shown.find(word) != std::string::npos || shown.find(capitals) != std::string::npos;
      },
      limit);
}

bool wait_start_label(Session& s, const std::string& label, std::chrono::milliseconds limit = 30s) {
  return wait_for([&] { return s.text(start_button(s)) == label; }, limit);
}

// The page begins on "complete" before its first check, so a pass has ended
// once the folder is whole and the page says so.
bool wait_patched(World& w, Session& s, const std::string& complete) {
  return wait_for(
      [&] {
        return folder_differs_from_manifest(w.player->game, w.manifest()).empty() &&
               s.page_text().find(complete) != std::string::npos;
      },
      kPass);
}

// The first start on an empty folder, in English from the language menu.
void patch_first_start_in_english(World& w, Session& s) {
  ASSERT_TRUE(wait_patched(w, s, "Toate fișierele sunt actualizate!")) << s.page_text();
  choose_language(s, "English");
  ASSERT_TRUE(s.wait_text({"All files up to date!"})) << s.page_text();
  ASSERT_EQ(folder_differs_from_manifest(w.player->game, w.manifest()), "");
}

TEST(Player, FirstStartOnAnEmptyFolderChecksDownloadsAndCompletes) {
  WorldOptions o;
  // A dozen files of about 2 MB, some ten seconds from the slow mirror: nginx
  // lets the first second's worth of a response through at once, so small
  // files would arrive at full speed and the download would be over between
  // two looks at the page on a loaded machine.
  o.release.files = 12;
  o.release.size = 24 * 1024 * 1024;
  World w(o);
  ASSERT_TRUE(w.ready()) << w.error;
  w.mirrors->set(1, MirrorState::slow);
  auto s = w.start();
  ASSERT_TRUE(s->ok());

  // A first start speaks Romanian.
  EXPECT_TRUE(s->wait_text({"Se verifică fișierele..."})) << s->page_text();
  EXPECT_TRUE(pill_shows(*s, "Verificare", "VERIFICARE", 1s));
  s->screenshot("checking");
  std::string shown;
  EXPECT_TRUE(wait_for(
      [&] {
        shown = s->page_text();
        return std::regex_search(shown, kDownloadLine);
      },
      60s))
      << shown;
  // The states first, the picture after: taking it can outlast the
  // download on a loaded machine.
  EXPECT_TRUE(pill_shows(*s, "Actualizare", "ACTUALIZARE", 1s));
  EXPECT_FALSE(s->enabled(start_button(*s)));
  EXPECT_EQ(s->text(start_button(*s)), "ACTUALIZARE...");
  s->screenshot("downloading");

  EXPECT_TRUE(s->wait_text({"Toate fișierele sunt actualizate!", "100"}, kPass)) << s->page_text();
  EXPECT_TRUE(pill_shows(*s, "Pregătit", "PREGĂTIT"));
  s->screenshot("complete");
  EXPECT_TRUE(s->enabled(start_button(*s)));
  EXPECT_EQ(s->text(start_button(*s)), "JOACĂ");
  EXPECT_EQ(folder_differs_from_manifest(w.player->game, w.manifest()), "");

  choose_language(*s, "English");
  EXPECT_TRUE(s->wait_text({"All files up to date!"})) << s->page_text();
  EXPECT_TRUE(pill_shows(*s, "Ready", "READY"));
  EXPECT_EQ(s->text(start_button(*s)), "START");
  EXPECT_EQ(s->attribute(start_button(*s), "title"), "Hold CTRL + click to open 2 clients");
  s->screenshot("complete-english");
}

TEST(Player, StartOptionsAndTwoClientsStartTheGameAndAnEarlyExitIsExplained) {
  World w({});
  ASSERT_TRUE(w.ready()) << w.error;
  auto s = w.start();
  ASSERT_TRUE(s->ok());
  patch_first_start_in_english(w, *s);

  s->click(start_button(*s));
  EXPECT_TRUE(wait_for([&] { return w.player->stand_in_starts("Brimholt2.exe").size() == 1; }, 20s));
  s->screenshot("game-started");

  s->ctrl_click(start_button(*s));
  EXPECT_TRUE(wait_for([&] { return w.player->stand_in_starts("Brimholt2.exe").size() == 3; }, 20s))
      << "CTRL+click did not start two clients";
  s->screenshot("two-clients-started");

  const std::string options = s->find("[title='Options']");
  ASSERT_FALSE(options.empty()) << "no options button";
  s->click(options);
  EXPECT_TRUE(wait_for([&] { return w.player->stand_in_starts("config.exe").size() == 1; }, 20s));
  EXPECT_TRUE(pill_shows(*s, "Ready", "READY")) << s->page_text();
  w.player->stop_stand_ins();

  // Clients that end at once: the diagnosis names the code (and its cause).
  const struct {
    const char* mode;
    const char* shown;
    const char* shot;
  } cases[] = {
      {"3", "Jocul s-a inchis imediat dupa pornire (cod 3 / 0x00000003).", "client-exit-3"},
      {"segv", "(cod -1073741819 / 0xC0000005) (acces invalid la memorie (fisier corupt sau antivirus)).",
       "client-crash"},
  };
  for (const auto& c : cases) {
    write(w.player->game / "standin.mode", c.mode);
    s->click(start_button(*s));
    EXPECT_TRUE(s->wait_text({c.shown, "Verifica antivirusul si incearca o reparare din patcher."}, 20s))
        << c.mode << ": " << s->page_text();
    EXPECT_TRUE(pill_shows(*s, "Error", "ERROR"));
    s->screenshot(c.shot);
  }
  fs::remove(w.player->game / "standin.mode");
}

TEST(Player, SecondStartWithTheGameRunningWaitsForItThenPatches) {
  World w({});
  ASSERT_TRUE(w.ready()) << w.error;
  auto s = w.start();
  ASSERT_TRUE(s->ok());
  patch_first_start_in_english(w, *s);
  s->click(start_button(*s));
  ASSERT_TRUE(wait_for([&] { return w.player->stand_in_starts("Brimholt2.exe").size() == 1; }, 20s));

  GameRelease next;
  next.seed = 2;
  w.republish(next);
  // The second start hands over to the running launcher and ends.
  EXPECT_EQ(w.start_again(), 0);
  EXPECT_TRUE(s->wait_text({"Waiting for game to close..."})) << s->page_text();
  EXPECT_TRUE(pill_shows(*s, "Waiting", "WAITING"));
  s->screenshot("waiting-for-game");
  EXPECT_FALSE(s->enabled(start_button(*s)));
  EXPECT_EQ(s->text(start_button(*s)), "START");
  EXPECT_NE(folder_differs_from_manifest(w.player->game, w.manifest()), "") << "patched while the game ran";

  w.player->stop_stand_ins();
  EXPECT_TRUE(s->wait_text_gone("Waiting for game to close...")) << s->page_text();
  EXPECT_TRUE(wait_patched(w, *s, "All files up to date!")) << s->page_text();
  s->screenshot("patched-after-the-game");
  EXPECT_EQ(folder_differs_from_manifest(w.player->game, w.manifest()), "");
}

TEST(Player, MirrorOneDownUsesMirrorTwoAndAllDownShowsRetryThatWorksOnceOneIsBack) {
  World w({});
  ASSERT_TRUE(w.ready()) << w.error;
  w.mirrors->set(1, MirrorState::down);
  auto s = w.start();
  ASSERT_TRUE(s->ok());
  patch_first_start_in_english(w, *s);
  s->screenshot("complete-from-mirror-2");
  EXPECT_GT(w.mirrors->requests_to("/m2/files/"), 0u) << w.mirrors->access_log();

  GameRelease next;
  next.seed = 3;
  w.republish(next);
  w.mirrors->set_all(MirrorState::down);
  EXPECT_EQ(w.start_again(), 0);
  EXPECT_TRUE(s->wait_text({"Failed to reach any of 3 patch mirror(s)"}, kPass)) << s->page_text();
  EXPECT_TRUE(pill_shows(*s, "Error", "ERROR"));
  EXPECT_TRUE(wait_start_label(*s, "RETRY"));
  EXPECT_TRUE(s->enabled(start_button(*s)));
  s->screenshot("all-mirrors-down");

  w.mirrors->set(2, MirrorState::up);
  s->click(start_button(*s));
  EXPECT_TRUE(wait_patched(w, *s, "All files up to date!")) << s->page_text();
  EXPECT_TRUE(wait_start_label(*s, "START"));
  s->screenshot("retry-complete");
  EXPECT_EQ(folder_differs_from_manifest(w.player->game, w.manifest()), "");
}

TEST(Player, TheChosenLanguageSurvivesARestart) {
  World w({});
  ASSERT_TRUE(w.ready()) << w.error;
  {
    auto s = w.start();
    ASSERT_TRUE(s->ok());
    patch_first_start_in_english(w, *s);
    s->screenshot("english-chosen");
    s->end();
  }
  auto s = w.start();
  ASSERT_TRUE(s->ok());
  EXPECT_TRUE(s->wait_text({"All files up to date!"}, kPass)) << s->page_text();
  EXPECT_EQ(s->text(start_button(*s)), "START");
  EXPECT_EQ(s->page_text().find("Toate fișierele"), std::string::npos);
  s->screenshot("english-after-restart");
}

TEST(Player, NewsSlidesNavigateAndLinksGoToTheSystemBrowser) {
  WorldOptions o;
  o.release.news = suite_news(std::string(B2_E2E_MIRROR_BASES).substr(0, std::string(B2_E2E_MIRROR_BASES).find('|')) +
                              "news-pictures/emblem.png");
  World w(o);
  ASSERT_TRUE(w.ready()) << w.error;
  fs::create_directories(w.tree / "news-pictures");
  fs::copy_file(w.player->install / "share/icons/hicolor/256x256/apps/brimholt2.png",
                w.tree / "news-pictures/emblem.png");
  auto s = w.start();
  ASSERT_TRUE(s->ok());
  patch_first_start_in_english(w, *s);

  const auto centre_title = [&] { return s->text(s->find(".b2-card.is-center .b2-card-title")); };
  // The slides turn by themselves until the pointer rests on them; the
  // player then goes back to the first one by its dot.
  EXPECT_TRUE(wait_for([&] { return s->find_all(".b2-dot").size() == 3; }, 20s));
  s->hover(s->find(".b2-news"));
  s->click(s->find_all(".b2-dot")[0]);
  EXPECT_TRUE(wait_for([&] { return centre_title() == "Season of the Tides"; }, 5s)) << centre_title();
  s->screenshot("news-first-slide");

  const auto arrows = s->find_all(".b2-arrow");
  ASSERT_EQ(arrows.size(), 2u);
  s->click(arrows[1]);
  EXPECT_TRUE(wait_for([&] { return centre_title() == "Server maintenance"; }, 5s)) << centre_title();
  s->screenshot("news-next-slide");
  const auto dots = s->find_all(".b2-dot");
  ASSERT_EQ(dots.size(), 3u);
  s->click(dots[2]);
  EXPECT_TRUE(wait_for([&] { return centre_title() == "Winter event"; }, 5s)) << centre_title();
  s->click(arrows[0]);
  EXPECT_TRUE(wait_for([&] { return centre_title() == "Server maintenance"; }, 5s)) << centre_title();
  s->screenshot("news-back");

  // Links open in the system browser; the window stays on its page.
  const std::string page = s->url();
  const std::string discord = s->find(".b2-social[title='discord']");
  ASSERT_FALSE(discord.empty()) << "no discord button";
  EXPECT_EQ(s->find_all(".b2-social").size(), 3u) << "discord, youtube and the built-in social page";
  s->click(discord);
  EXPECT_TRUE(wait_for(
      [&] {
        const auto links = w.player->browser_links();
        return !links.empty() && links.back() == "https://example.invalid/discord";
      },
      20s))
      << read(w.player->browser_log);
  const std::string more = s->find(".b2-card.is-center .b2-read");
  ASSERT_FALSE(more.empty()) << "no Read more button";
  s->click(more);
  EXPECT_TRUE(wait_for(
      [&] {
        const auto links = w.player->browser_links();
        return !links.empty() && links.back() == "https://example.invalid/maintenance";
      },
      20s))
      << read(w.player->browser_log);
  EXPECT_EQ(s->url(), page);
  s->screenshot("links-opened-outside");
}

TEST(Player, WithoutNewsTheWelcomeCardShows) {
  World w({});
  ASSERT_TRUE(w.ready()) << w.error;
  fs::remove(w.tree / "news.json");
  auto s = w.start();
  ASSERT_TRUE(s->ok());
  EXPECT_TRUE(s->wait_text({"Bine ai venit pe Brimholt2"}, kPass)) << s->page_text();
  EXPECT_TRUE(s->find_all(".b2-arrow").empty());
  EXPECT_EQ(s->find_all(".b2-social").size(), 2u) << "the two built-in social links";
  s->screenshot("welcome-card");
  choose_language(*s, "English");
  EXPECT_TRUE(s->wait_text(
      {"Welcome to Brimholt2", "The adventure awaits. The game is updated automatically before every start."}))
      << s->page_text();
  s->screenshot("welcome-card-english");
}

TEST(Player, OnA1024x768ScreenTheWindowShrinksAndTheStageScalesWithIt) {
  WorldOptions o;
  o.width = 1024;
  o.height = 768;
  World w(o);
  ASSERT_TRUE(w.ready()) << w.error;
  auto s = w.start();
  ASSERT_TRUE(s->ok());
  Json rect;
  EXPECT_TRUE(wait_for(
      [&] {
        rect = s->value("GET", "/window/rect");
        return rect.is_object() && rect.value("width", 0) == 984 && rect.value("height", 0) == 554;
      },
      10s))
      << rect.dump();
  EXPECT_TRUE(wait_for(
      [&] {
        return read(w.player->install / "patcher.log")
                   .find("Window opened at 984x554 (screen too small for 1280x720)") != std::string::npos;
      },
      10s));
  // The window sits on the screen, centred.
  Json placed;
  EXPECT_TRUE(wait_for(
      [&] {
        placed = s->value("GET", "/window/rect");
        return placed.value("x", -1) == 20 && placed.value("y", -1) == 107;
      },
      10s))
      << placed.dump();
  s->screenshot("small-screen");

  // The stage scales by min(984 / 1280, 554 / 720): the 1280 x 92 px header
  // is drawn 984 x 71 px, and START lies inside the window. The driver's
  // element rectangles leave out the stage's scaling, so the drawn boxes
  // come from the page's layout as painted.
  const auto drawn = [&](const std::string& css) {
    return s->value(
        "POST", "/execute/sync",
        {{"script",
          "const e = document.querySelector(arguments[0]); if (!e) return null;"
          "const r = e.getBoundingClientRect(); return {x: r.x, y: r.y, width: r.width, height: r.height};"},
         {"args", Json::array({css})}});
  };
  Json header;
  EXPECT_TRUE(wait_for(
      [&] {
        header = drawn(".b2-top");
        return header.is_object() && std::abs(header.value("width", 0.0) - 984.0) < 2.0;
      },
      20s))
      << header.dump() << s->last_error;
  EXPECT_NEAR(header.value("width", 0.0), 984.0, 2.0) << header.dump();
  EXPECT_NEAR(header.value("height", 0.0), 92.0 * 984.0 / 1280.0, 2.0) << header.dump();
  const Json start = drawn(".b2-start");
  ASSERT_TRUE(start.is_object()) << s->last_error;
  EXPECT_GE(start.value("x", -1.0), 0.0);
  EXPECT_LE(start.value("x", 0.0) + start.value("width", 0.0), 984.0) << start.dump();
  EXPECT_LE(start.value("y", 0.0) + start.value("height", 0.0), 554.0) << start.dump();
  EXPECT_TRUE(wait_patched(w, *s, "Toate fișierele sunt actualizate!")) << s->page_text();
  s->screenshot("small-screen-ready");
}

}  // namespace
}  // namespace b2::e2e
