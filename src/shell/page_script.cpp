/*
 * Builds the script that gives a page its channel to the program and takes over the loading of its
 * media. In the script, invoke posts a call as text and unpacks the {ok, value} answer; listen
 * first gets an id from the program, then files the handler under event and id, where
 * dispatchEvent finds it. For media, a written `src` goes through adopt into `pending`, blobUrl
 * fetches it, and hand gives the element its Blob URL, with pick choosing among <source> children.
 * page_script fills the two placeholders in the text with the window's metadata and the scheme.
 */
#include <fmt/format.h>

#include "shell/shell_internal.hpp"

namespace b2::shell {

namespace {

// Runs at document start in the top frame of every page the shell shows.
// It is the page's only way to the program: `__B2_INTERNALS__.invoke` sends
// {cmd, args} over the script message handler "b2" and settles with the
// shell's answer; `__B2__` is the public interface built on it.
constexpr std::string_view kScript = R"JS((function () {
  'use strict';
  if (window.__B2_INTERNALS__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.b2;
  if (!channel) return;
  var post = channel.postMessage.bind(channel);

  function invoke(cmd, args) {
    var text;
    try {
      text = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e));
    }
    return post(text).then(function (answer) {
      var r = JSON.parse(answer);
      if (r.ok) return r.value;
      throw r.value;
    });
  }

  var listeners = new Map();  // event name -> Map(id -> handler)
  function dispatchEvent(event, payload) {
    var set = listeners.get(event);
    if (!set) return;
    Array.from(set.entries()).forEach(function (entry) {
      try { entry[1]({ event: event, id: entry[0], payload: payload }); }
      catch (e) { setTimeout(function () { throw e; }); }
    });
  }
  function unlisten(event, id) {
    var set = listeners.get(event);
    if (set) set.delete(id);
    return invoke('event|unlisten', { event: event, eventId: id }).catch(function () {});
  }
  function listen(event, handler) {
    return invoke('event|listen', { event: event }).then(function (id) {
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, handler);
      return function () { return unlisten(event, id); };
    });
  }
  function once(event, handler) {
    var off = null;
    return listen(event, function (e) { if (off) off(); handler(e); }).then(function (u) { off = u; return u; });
  }
  function op(name) { return function (args) { return invoke(name, args); }; }

  var internals = { invoke: invoke, dispatchEvent: dispatchEvent, metadata: Object.freeze(__B2_METADATA__) };
  Object.defineProperty(window, '__B2_INTERNALS__', { value: Object.freeze(internals), writable: false, configurable: false });

  function logAt(level) {
    return function (message) { return invoke('log|log', { level: level, message: String(message) }); };
  }
  var api = {
    core: { invoke: invoke },
    event: {
      listen: listen, once: once,
      emit: function (event, payload) { return invoke('event|emit', { event: event, payload: payload === undefined ? null : payload }); }
    },
    window: {
      label: internals.metadata.window,
      minimize: op('window|minimize'), close: op('window|close'), show: op('window|show'),
      setFocus: op('window|set_focus'), startDragging: op('window|start_dragging'),
      toggleMaximize: op('window|internal_toggle_maximize'),
      currentMonitor: op('window|current_monitor'), primaryMonitor: op('window|primary_monitor'),
      availableMonitors: op('window|available_monitors'), scaleFactor: op('window|scale_factor'),
      innerSize: op('window|inner_size'), outerSize: op('window|outer_size'),
      isMinimized: op('window|is_minimized'), isMaximized: op('window|is_maximized'),
      isVisible: op('window|is_visible'), isFocused: op('window|is_focused'), title: op('window|title'),
      setTitle: function (title) { return invoke('window|set_title', { value: title }); },
      setSize: function (w, h) { return invoke('window|set_size', { width: w, height: h }); },
      maximize: op('window|maximize')
    },
    app: {
      getVersion: op('app|version'), getName: op('app|name'), getIdentifier: op('app|identifier'),
      getShellVersion: op('app|shell_version')
    },
    dialog: {
      message: function (message, options) { return invoke('dialog|message', Object.assign({ message: String(message) }, options || {})); },
      open: function (options) { return invoke('dialog|open', options || {}); },
      save: function (options) { return invoke('dialog|save', options || {}); }
    },
    log: { trace: logAt('trace'), debug: logAt('debug'), info: logAt('info'), warn: logAt('warn'), error: logAt('error') },
    notification: {
      isPermissionGranted: op('notification|is_permission_granted'),
      requestPermission: op('notification|request_permission'),
      sendNotification: function (options) {
        if (typeof options === 'string') options = { title: options };
        return invoke('notification|show', options || {});
      }
    },
    process: {
      exit: function (code) { return invoke('process|exit', { code: code || 0 }); },
      relaunch: op('process|restart')
    },
    shell: { open: function (url) { return invoke('shell|open', { path: String(url) }); } },
    updater: {
      check: op('updater|check'),
      // onEvent gets each progress report ({event, data}) while the call runs.
      downloadAndInstall: function (onEvent) {
        if (typeof onEvent !== 'function') return invoke('updater|download_and_install', {});
        return listen('b2://updater-progress', function (e) { onEvent(e.payload); }).then(function (off) {
          return invoke('updater|download_and_install', {}).then(
            function (v) { off(); return v; },
            function (err) { off(); throw err; });
        });
      }
    }
  };
  Object.defineProperty(window, '__B2__', { value: Object.freeze(api), writable: false, configurable: false });

  // A press on an element that carries the drag-region marker moves the
  // window; a double press toggles maximise.
  document.addEventListener('mousedown', function (e) {
    var t = e.target;
    if (e.button !== 0 || !t || !t.hasAttribute || !t.hasAttribute('data-b2-drag-region')) return;
    e.preventDefault();
    invoke(e.detail === 2 ? 'window|internal_toggle_maximize' : 'window|start_dragging').catch(function () {});
  }, true);

  // Media on the application's scheme do not play from the scheme itself:
  // such a source is fetched once and handed to the element as a Blob URL.
  // Elements of the document are caught by an observer; `src` written by
  // script (property, setAttribute, `new Audio(src)`) is caught where it is
  // written, also on elements that are never inserted. Until its Blob URL
  // is there, the element does not see the source at all (no error event
  // for it), and play() waits for it. Page files never change while the
  // program runs, so each is fetched once and its Blob URL shared.
  // Of an element's <source> children only the one the element would take
  // is fetched (the page's background video names the same clip in two
  // formats): the first whose type it can play and whose media query
  // holds. When that one cannot be fetched or decoded, the next is.
  var nativeSetAttribute = Element.prototype.setAttribute;
  var mediaSrc = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, 'src');
  var sourceSrc = Object.getOwnPropertyDescriptor(HTMLSourceElement.prototype, 'src');
  var nativePlay = HTMLMediaElement.prototype.play;
  var blobs = new Map();        // absolute address -> Promise of a Blob URL (or null when it failed)
  var pending = new WeakMap();  // element -> the source it waits for {src, done}
  var unreadable = new WeakMap();  // element -> the source it was given back as written
  var given = new WeakMap();    // <source> -> the Blob URL it was given
  var failed = new WeakSet();   // <source>s the element cannot take (not fetched or not decoded)
  var watched = new WeakSet();
  var choosing = new WeakMap(); // media element -> the choice queued for it
  function absolute(src) {
    try { return new URL(src, document.baseURI); } catch (e) { return null; }
  }
  function ownUrl(src) {
    var u = absolute(src);
    return !!u && u.protocol === '__B2_SCHEME__:' && location.protocol === '__B2_SCHEME__:';
  }
  function isMedia(el) { return !!el && (el.tagName === 'VIDEO' || el.tagName === 'AUDIO'); }
  function blobUrl(href) {
    if (!blobs.has(href)) {
      blobs.set(href, fetch(href).then(function (r) {
        if (!r.ok) throw new Error(String(r.status));
        // Given a page file that is no media (an unknown path is answered
        // with index.html), GStreamer can stall at loading under load and
        // never report; from the scheme itself it fails at once.
        if (/^text\//.test(r.headers.get('Content-Type') || '')) throw new Error('no media');
        return r.blob();
      }).then(function (blob) { return URL.createObjectURL(blob); }, function () {
        blobs.delete(href);
        return null;
      }));
    }
    return blobs.get(href);
  }
  // Fetches the element's source and hands it over; settles with whether
  // the element got a Blob URL (true too when another source came since).
  function hand(el, state) {
    return blobUrl(absolute(state.src).href).then(function (url) {
      if (pending.get(el) !== state) return true;
      pending.delete(el);
      // A file that cannot be read goes to the element as it was written,
      // so the page sees the element's own error; a source only once no
      // other is left to try.
      if (url) unreadable.delete(el); else unreadable.set(el, state.src);
      if (el.tagName !== 'SOURCE') {
        nativeSetAttribute.call(el, 'src', url || state.src);
        return !!url;
      }
      if (!url) { failed.add(el); return false; }
      nativeSetAttribute.call(el, 'src', url);
      given.set(el, url);
      var media = el.parentElement;
      if (isMedia(media)) media.load();
      return true;
    });
  }
  function playable(media, s) {
    var type = s.getAttribute('type'), query = s.getAttribute('media');
    if (type && media.canPlayType(type) === '') return false;
    if (query && !window.matchMedia(query).matches) return false;
    return true;
  }
  // The element's resource selection, up to the first source it can take.
  function pick(media, afterFailure) {
    if (pending.has(media) || media.hasAttribute('src')) return undefined;  // its own source wins
    var sources = Array.prototype.filter.call(media.children, function (c) { return c.tagName === 'SOURCE'; });
    for (var i = 0; i < sources.length; i++) {
      var s = sources[i], w = pending.get(s);
      if (failed.has(s) || !playable(media, s)) continue;
      if (!w) {
        if (s.getAttribute('src')) return undefined;  // the element takes this one itself
        continue;
      }
      if (!w.done) w.done = hand(s, w);
      return w.done.then(function (ok) { return ok ? undefined : pick(media, true); });
    }
    // None left: the element goes through its sources again and reports.
    if (!afterFailure) return undefined;
    sources.forEach(function (s) {
      var written = unreadable.get(s);
      if (written && failed.has(s) && !s.hasAttribute('src')) nativeSetAttribute.call(s, 'src', written);
    });
    media.load();
    return undefined;
  }
  // Queued, so the type and media attributes written right after src count.
  function choose(media) {
    if (!isMedia(media)) return Promise.resolve();
    var queued = choosing.get(media);
    if (queued) return queued;
    var run = Promise.resolve().then(function () { choosing.delete(media); return pick(media, false); });
    choosing.set(media, run);
    return run;
  }
  function watchSource(s) {
    if (watched.has(s)) return;
    watched.add(s);
    s.addEventListener('error', function () {
      var url = given.get(s);
      if (!url || s.getAttribute('src') !== url || failed.has(s)) return;
      failed.add(s);  // fetched but not decoded: on to the next
      if (isMedia(s.parentElement)) pick(s.parentElement, false);
    });
  }
  function adopt(el, src) {
    var waiting = pending.get(el);
    if (waiting && waiting.src === src) return;
    nativeSetAttribute.call(el, 'data-b2-src', src);
    var state = { src: src, done: null };
    pending.set(el, state);
    if (el.tagName !== 'SOURCE') { state.done = hand(el, state); return; }
    failed.delete(el);
    given.delete(el);
    watchSource(el);
    // A source made by script is usually put into its element right after.
    Promise.resolve().then(function () { if (pending.get(el) === state) choose(el.parentElement); });
  }
  function forget(el) { pending.delete(el); }
  function hookSrc(proto, desc) {
    Object.defineProperty(proto, 'src', {
      configurable: true, enumerable: desc.enumerable, get: desc.get,
      set: function (v) {
        var src = String(v);
        if (ownUrl(src)) { adopt(this, src); return; }
        forget(this);
        desc.set.call(this, v);
      }
    });
    Object.defineProperty(proto, 'setAttribute', {
      configurable: true, writable: true, enumerable: false,
      value: function setAttribute(name, v) {
        if (String(name).toLowerCase() === 'src') {
          var src = String(v);
          if (ownUrl(src)) { adopt(this, src); return; }
          forget(this);
        }
        return nativeSetAttribute.call(this, name, v);
      }
    });
  }
  hookSrc(HTMLMediaElement.prototype, mediaSrc);
  hookSrc(HTMLSourceElement.prototype, sourceSrc);
  HTMLMediaElement.prototype.play = function play() {
    var el = this;
    var waits = [pending.get(el)].filter(Boolean).map(function (w) { return w.done; });
    var sources = Array.prototype.some.call(el.children, function (c) { return c.tagName === 'SOURCE' && pending.has(c); });
    if (sources) waits.push(choose(el));
    if (!waits.length) return nativePlay.call(el);
    return Promise.all(waits).then(function () { return nativePlay.call(el); });
  };
  if (typeof window.Audio === 'function') {
    var NativeAudio = window.Audio;
    var Audio = function Audio(src) {
      var a = new NativeAudio();
      if (src !== undefined) a.src = src;
      return a;
    };
    Audio.prototype = NativeAudio.prototype;
    Object.defineProperty(window, 'Audio', { value: Audio, writable: true, configurable: true });
  }
  // Markup (the page's own HTML, innerHTML) sets attributes without script.
  function adoptWritten(el) {
    var src = el.getAttribute('src');
    if (src && !src.startsWith('blob:') && unreadable.get(el) !== src && ownUrl(src)) adopt(el, src);
  }
  function scan(node) {
    if (node.nodeType !== 1) return;
    if (/^(VIDEO|AUDIO|SOURCE)$/.test(node.tagName)) adoptWritten(node);
    if (node.querySelectorAll) node.querySelectorAll('video[src], audio[src], source[src]').forEach(adoptWritten);
  }
  new MutationObserver(function (records) {
    records.forEach(function (r) {
      if (r.type === 'attributes') scan(r.target);
      else r.addedNodes.forEach(scan);
    });
  }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['src'] });
})();
)JS";

// Works in place, from left to right. `from` must not be empty: an empty text matches at every
// position, so the loop would not run out of matches. `to` may be empty, which simply removes
// `from`. Neither view may point into `s`, because a replacement can move or overwrite the
// characters it refers to. Without a match `s` stays as it is and nothing reports it, so a
// placeholder renamed in kScript must be renamed in page_script too, or it goes out unfilled.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, not at its start, so a `to` that itself contains
  // `from` is not expanded again and the loop ends. For example, in `'__B2_SCHEME__:'` the
  // 13-character placeholder is found at 1 and becomes the 9-character `brimholt2`; the next
  // search starts at 1 + 9 = 10, which is the colon. The start can at most equal the length of
  // `s`, where find returns npos for a non-empty `from`.
  for (auto pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    // `pos` is an index, not an iterator, so it stays valid when the string moves its storage. The
    // tail shifts by the difference of the two lengths, four characters to the left for a scheme
    // placeholder, which is why the next start is counted with to.size(): counting with
    // from.size() would leave four characters unsearched.
    s.replace(pos, from.size(), to);
  }
}

}  // namespace

// The label differs from window to window, so one window's text cannot serve another. The script
// depends on an order of its own: it saves the native setAttribute, `src` descriptors and play
// before hookSrc replaces them, and writes through the saved setAttribute, so its own writes do
// not come back to adopt through the hooks. The observer still sees those writes; adoptWritten
// drops them because they start with `blob:` or are recorded in `unreadable`.
std::string page_script(const AppContext& ctx, const Window& w) {
  // nlohmann makes an object of the outer braces only because each inner entry has two elements
  // with a string first; an entry of another shape would turn the whole into an array, and
  // `metadata.window` in the script would be undefined. The label stands under both "window" and
  // "webview", as a window holds one web view. The script itself reads just "window", for
  // `__B2__.window.label`, so renaming that key means changing the script as well.
  Json meta = {{"window", w.config.label}, {"webview", w.config.label}, {"identifier", ctx.identity.identifier}};
  // kScript is constant, so the placeholders are filled in a copy. Its media part relies on object
  // identity: adopt stores a fresh state record in `pending`, and hand touches the element only if
  // that same record is still there when the fetch ends. If a page writes a.mp4 and then b.mp4 to
  // one element, the first fetch finds the second record, reports true and leaves the element
  // alone. Changing a record in place instead would let the older file overwrite the newer one.
  std::string s(kScript);
  replace_all(s, "__B2_METADATA__", meta.dump(-1, ' ', true));
  // Both places stand in ownUrl, inside single-quoted strings that end in a colon, because
  // URL.protocol includes it: the test becomes `u.protocol === 'brimholt2:'`. Unlike the metadata,
  // the scheme goes in unescaped, so kScheme must hold no quote or backslash; it must also be
  // lower case, since URL.protocol is. The second place tests the page's own address: on a page of
  // another scheme ownUrl is false, and the hooks pass each `src` on to the native setters.
  replace_all(s, "__B2_SCHEME__", kScheme);
  // By now neither placeholder may be left. An unfilled metadata placeholder would be an
  // undeclared name, and evaluating it throws before `__B2_INTERNALS__` and `__B2__` are defined,
  // so the page would have no way to the program. An unfilled scheme would fail more quietly:
  // ownUrl would be false for each address, and media would be loaded straight from the scheme.
  return s;
}

}  // namespace b2::shell
