// The background video plays in the real window: <video> elements whose
// sources are on the application's scheme, written in the page, added after
// the page has loaded, and changed later, in both formats.
#include <fmt/format.h>
#include <gmock/gmock.h>

#include "harness.hpp"

namespace b2::test {
extern const shell::AssetTable MEDIA_PAGES;
}

namespace {

using b2::test::Json;
using b2::test::start_shell;

// Waits (in the page) until the element has a frame to show and its time
// runs, then reports what it saw. The clip is 4 s long and loops, so "runs"
// means the time grew between two samples, whatever it was at the start.
const std::string kPlayed = R"JS(
  const until = async (done, ms) => {
    const end = performance.now() + ms;
    while (!done()) {
      if (performance.now() > end) return false;
      await new Promise(r => setTimeout(r, 20));
    }
    return true;
  };
  const report = async (v) => {
    if (!v) return { missing: true };
    const ready = await until(() => v.readyState >= 2 && v.currentTime > 0, 10000);
    const t1 = v.currentTime;
    const advanced = await until(() => v.currentTime > t1 && v.currentTime - t1 < 1, 3000);
    return {
      ready: ready, advanced: advanced, readyState: v.readyState, paused: v.paused,
      error: v.error ? v.error.code + ' ' + v.error.message : null,
      blob: v.currentSrc.startsWith('blob:'), original: v.getAttribute('data-b2-src') ||
        (v.querySelector('source[data-b2-src]') || { getAttribute: () => null }).getAttribute('data-b2-src'),
      width: v.videoWidth
    };
  };
)JS";

Json played(b2::test::Harness& h, const std::string& find_element) {
  const Json r = h.eval(kPlayed + "const v = " + find_element + "; return await report(v);");
  EXPECT_TRUE(r.contains("ok")) << r.dump();
  return r.value("ok", Json());
}

void expect_playing(const Json& r, const std::string& what) {
  SCOPED_TRACE(what + ": " + r.dump());
  EXPECT_EQ(r.value("error", Json()), Json());
  EXPECT_EQ(r.value("ready", false), true);
  EXPECT_GE(r.value("readyState", 0), 2);
  EXPECT_EQ(r.value("advanced", false), true);
  EXPECT_EQ(r.value("paused", true), false);
  EXPECT_EQ(r.value("width", 0), 32);
}

TEST(Media, VideosWrittenInThePagePlay) {
  auto h = start_shell({}, b2::test::MEDIA_PAGES);
  ASSERT_TRUE(h);
  struct Case {
    const char* id;
    const char* original;  // the source the page asked for
  };
  const Case cases[] = {
      {"relative", "bg.webm"},       {"absolute", "brimholt2://localhost/bg.webm"},
      {"mp4", "media/bg.mp4"},       {"sources", "bg.webm"},
      {"mp4-first", "media/bg.mp4"},
  };
  for (const auto& c : cases) {
    const Json r = played(*h, fmt::format("document.getElementById('{}')", c.id));
    expect_playing(r, c.id);
    EXPECT_EQ(r.value("blob", false), true) << c.id;
    EXPECT_EQ(r.value("original", Json()), c.original) << c.id;
  }
}

TEST(Media, VideosAddedAfterLoadPlay) {
  auto h = start_shell({}, b2::test::MEDIA_PAGES);
  ASSERT_TRUE(h);
  // Made by script the way a page's framework does: the element first, its
  // source next, then into the document.
  const Json with_src = played(*h, R"JS((() => {
    const v = document.createElement('video');
    v.muted = true; v.loop = true; v.autoplay = true;
    v.src = 'bg.webm';
    document.body.appendChild(v);
    return v;
  })())JS");
  expect_playing(with_src, "src set before insertion");

  const Json src_after = played(*h, R"JS((() => {
    const v = document.createElement('video');
    v.muted = true; v.loop = true; v.autoplay = true;
    document.body.appendChild(v);
    v.setAttribute('src', '/media/bg.mp4');
    return v;
  })())JS");
  expect_playing(src_after, "src set after insertion");

  const Json sources = played(*h, R"JS((() => {
    const v = document.createElement('video');
    v.muted = true; v.loop = true; v.autoplay = true;
    for (const [src, type] of [['media/bg.mp4', 'video/mp4'], ['bg.webm', 'video/webm']]) {
      const s = document.createElement('source');
      s.src = src; s.type = type;
      v.appendChild(s);
    }
    document.body.appendChild(v);
    return v;
  })())JS");
  expect_playing(sources, "source children");

  const Json html = played(*h, R"JS((() => {
    const box = document.createElement('div');
    box.innerHTML = '<video autoplay muted loop><source src="bg.webm" type="video/webm"></video>';
    document.body.appendChild(box);
    return box.firstChild;
  })())JS");
  expect_playing(html, "inserted as markup");
}

TEST(Media, AChangedSourcePlaysTheNewFile) {
  auto h = start_shell({}, b2::test::MEDIA_PAGES);
  ASSERT_TRUE(h);
  expect_playing(played(*h, "document.getElementById('relative')"), "before");
  const Json r = played(*h, R"JS((() => {
    const v = document.getElementById('relative');
    v.src = 'media/bg.mp4';
    return v;
  })())JS");
  expect_playing(r, "after");
  EXPECT_EQ(r.value("original", Json()), "media/bg.mp4");
}

TEST(Media, ElementsOutsideTheDocumentPlayWhenAsked) {
  auto h = start_shell({}, b2::test::MEDIA_PAGES);
  ASSERT_TRUE(h);
  // play() right after the source is written: it waits for the file.
  const Json detached = h->eval(kPlayed + R"JS(
    const v = document.createElement('video');
    v.muted = true; v.loop = true;
    v.src = 'bg.webm';
    let played = 'pending';
    await v.play().then(() => { played = 'resolved'; }, e => { played = String(e); });
    return Object.assign(await report(v), { played: played });
  )JS")["ok"];
  expect_playing(detached, "never inserted");
  EXPECT_EQ(detached.value("played", ""), "resolved");

  const Json audio = h->eval(kPlayed + R"JS(
    const a = new Audio('click.ogg');
    a.muted = true; a.loop = true;
    let played = 'pending';
    await a.play().then(() => { played = 'resolved'; }, e => { played = String(e); });
    const r = await report(a);
    return { played: played, ready: r.ready, advanced: r.advanced, error: r.error, blob: r.blob,
             isAudio: a instanceof Audio && a instanceof HTMLAudioElement && a.preload === 'auto' };
  )JS")["ok"];
  SCOPED_TRACE(audio.dump());
  EXPECT_EQ(audio.value("played", ""), "resolved");
  EXPECT_EQ(audio.value("ready", false), true);
  EXPECT_EQ(audio.value("advanced", false), true);
  EXPECT_EQ(audio.value("blob", false), true);
  EXPECT_EQ(audio.value("isAudio", false), true);
}

// (An unknown path is answered with index.html, so this is a file that is
// no media rather than a missing one.)
TEST(Media, AFileThatIsNoMediaGivesTheElementsOwnError) {
  auto h = start_shell({}, b2::test::MEDIA_PAGES);
  ASSERT_TRUE(h);
  const Json r = h->eval(R"JS(
    const v = document.createElement('video');
    v.muted = true; v.autoplay = true;
    const errors = [];
    v.addEventListener('error', () => errors.push(v.error ? v.error.code : -1));
    document.body.appendChild(v);
    v.src = 'no-such-clip.webm';
    const played = await v.play().then(() => 'resolved', e => e.name);
    await new Promise(r => setTimeout(r, 300));  // no second round of errors
    return { errors: errors, played: played };
  )JS")["ok"];
  EXPECT_EQ(r["errors"], Json({4})) << r.dump();
  EXPECT_EQ(r.value("played", ""), "NotSupportedError") << r.dump();

  // The same as the only <source>: the error comes at the source, and the
  // element waits for another (play() stays pending, as in a browser).
  const Json s = h->eval(R"JS(
    const v = document.createElement('video');
    v.muted = true; v.autoplay = true;
    const s = document.createElement('source');
    s.src = 'no-such-clip.webm?source'; s.type = 'video/webm';
    // (Before it has its file the source has no address and fails as well.)
    const failedAt = [];
    s.addEventListener('error', () => failedAt.push(s.getAttribute('src')));
    v.appendChild(s);
    document.body.appendChild(v);
    while (!failedAt.includes('no-such-clip.webm?source')) await new Promise(r => setTimeout(r, 20));
    while (v.networkState !== HTMLMediaElement.NETWORK_NO_SOURCE) await new Promise(r => setTimeout(r, 20));
    return { src: s.getAttribute('src'), error: v.error };
  )JS")["ok"];
  EXPECT_EQ(s.value("error", Json(1)), Json()) << s.dump();
  EXPECT_EQ(s.value("src", ""), "no-such-clip.webm?source") << s.dump();
}

TEST(Media, EachFileIsFetchedOnceAndShared) {
  auto h = start_shell({}, b2::test::MEDIA_PAGES);
  ASSERT_TRUE(h);
  const Json r = h->eval(kPlayed + R"JS(
    const a = document.getElementById('relative'), b = document.getElementById('absolute');
    await report(a); await report(b);
    return [a.currentSrc === b.currentSrc, a.currentSrc.startsWith('blob:')];
  )JS")["ok"];
  EXPECT_EQ(r, Json({true, true}));
}

// Of an element's <source> children only the one it takes is fetched: the
// first it can play, the next when that one is no media. The sources are
// made by script, as the page's framework makes them, so every request on
// the scheme is the page script's; each case asks with its own query, so
// files fetched by earlier cases are no answer.
TEST(Media, OnlyTheSourceTheElementTakesIsFetched) {
  auto h = start_shell({}, b2::test::MEDIA_PAGES);
  ASSERT_TRUE(h);
  std::vector<std::string> requested;
  g_signal_connect(h->view(), "resource-load-started",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebResource* r, WebKitURIRequest*, gpointer out) {
                     std::string uri = webkit_web_resource_get_uri(r);
                     if (uri.starts_with("brimholt2:")) static_cast<std::vector<std::string>*>(out)->push_back(uri);
                   }),
                   &requested);
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> sources;  // src, type
    int taken;                                                 // the source that plays
    std::vector<std::string> fetched;
  };
  const Case cases[] = {
      {"the first plays", {{"bg.webm?a", "video/webm"}, {"media/bg.mp4?a", "video/mp4"}}, 0, {"bg.webm?a"}},
      {"no type", {{"media/bg.mp4?b", ""}, {"bg.webm?b", "video/webm"}}, 0, {"media/bg.mp4?b"}},
      {"the first type cannot play",
       {{"bg.webm?c", "video/x-nothing"}, {"media/bg.mp4?c", "video/mp4"}},
       1,
       {"media/bg.mp4?c"}},
      {"the first is no media",
       {{"no-such-clip.webm?d", "video/webm"}, {"media/bg.mp4?d", "video/mp4"}, {"bg.webm?d", "video/webm"}},
       1,
       {"no-such-clip.webm?d", "media/bg.mp4?d"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    requested.clear();
    const Json r = h->eval(kPlayed + "const list = " + Json(c.sources).dump() + R"JS(;
      const v = document.createElement('video');
      v.muted = true; v.loop = true; v.autoplay = true;
      for (const [src, type] of list) {
        const s = document.createElement('source');
        s.setAttribute('src', src);
        if (type) s.type = type;
        v.appendChild(s);
      }
      document.body.appendChild(v);
      const r = await report(v);
      r.taken = [...v.children].findIndex(s => s.getAttribute('src') === v.currentSrc);
      return r;
    )JS")["ok"];
    expect_playing(r, c.name);
    EXPECT_EQ(r.value("blob", false), true) << r.dump();
    EXPECT_EQ(r.value("taken", -1), c.taken) << r.dump();
    std::vector<std::string> expected;
    for (const auto& f : c.fetched) expected.push_back("brimholt2://localhost/" + f);
    EXPECT_EQ(requested, expected);
  }
}

}  // namespace
