/*
 * Finds a newer release of the running program and installs it over the executable. check fills in
 * each endpoint's address, fetches and parses its JSON document, verifies who signed it and for
 * which version, and stops at the first endpoint that passes. download_and_install takes the
 * resulting Update, repeats the version and signer checks, streams the package into a staged file
 * while hashing it, and commits that file only after the package signature has verified. The
 * functions share no state: everything travels in Settings and Update, and failures come back as
 * texts.
 */
#include "shell/updater.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "platform/self_exe.hpp"
#include "shell/updater_minisign.hpp"
#include "shell/updater_semver.hpp"

namespace b2::shell::updater {
namespace {

using Clock = std::chrono::steady_clock;

// `from` must not be empty, since it would match at each position and the loop would not end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement that itself contains the
  // placeholder is not expanded again.
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

bool is_http(std::string_view url) { return url.starts_with("http://") || url.starts_with("https://"); }

// A relative package address ("Brimholt2-1.3.0") lets one document serve from
// every mirror.
Result<std::string> resolve_url(const std::string& url, const std::string& base) {
  if (is_http(url)) return url;
  // What remains must be relative: another scheme, a leading slash or a backslash is refused
  // rather than glued onto the base.
  if (url.empty() || url.find("://") != std::string::npos || url.starts_with('/') ||
      url.find('\\') != std::string::npos) {
    return fail(fmt::format("the update document's \"url\" \"{}\" is not an http(s) or relative address", url));
  }
  // Keeps the base through its last slash: a document at ".../a/latest.json" with the url
  // "pkg-1.3.0" gives ".../a/pkg-1.3.0".
  return base.substr(0, base.rfind('/') + 1) + url;
}

// A value of another type counts as absent: a numeric "notes" is dropped instead of making get
// throw, and a numeric "version" is reported as missing.
std::optional<std::string> optional_text(const nlohmann::json& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The signed trusted comment names the version it was made for, so an old
// package cannot come back under a newer version number.
bool comment_names_version(std::string_view comment, std::string_view version) {
  const std::string token = fmt::format("version:{}", version);
  for (std::size_t at = comment.find(token); at != std::string_view::npos; at = comment.find(token, at + 1)) {
    // The token must stand alone between blanks or the ends of the comment. For version 1.3.0,
    // "version:1.3.0-rc.1" does not count, because a '-' follows the match; the loop then looks
    // for a later occurrence.
    const bool starts = at == 0 || comment[at - 1] == ' ' || comment[at - 1] == '\t';
    const std::size_t end = at + token.size();
    const bool ends = end == comment.size() || comment[end] == ' ' || comment[end] == '\t';
    if (starts && ends) return true;
  }
  return false;
}

// Who signed, and for which version: checked on the document already (a
// mirror serving a foreign document is skipped like a broken one) and again
// before the package is fetched.
Status verify_signed_for(const Update& u, const PublicKey& key, const Signature& sig) {
  // The signer comes first: the trusted comment proves nothing about the version until its global
  // signature has verified.
  if (auto ok = verify_signer(key, sig); !ok) return ok;
  if (!comment_names_version(sig.trusted_comment, u.version)) {
    return fail(fmt::format("the update signature was not made for version {} (its trusted comment: \"{}\")", u.version,
                            sig.trusted_comment));
  }
  return {};
}

// For check, which needs the parsed signature only here; download_and_install parses it itself and
// keeps it for the package.
Status verify_signed_for(const Update& u, const PublicKey& key) {
  auto sig = parse_signature(u.signature);
  if (!sig) return fail(sig.error());
  return verify_signed_for(u, key, *sig);
}

Result<std::string> fetch_document(const Settings& s, const std::string& url) {
  std::string body;
  // The clock starts before the request, so connecting counts too, but it is read only when a
  // chunk arrives.
  const auto deadline = Clock::now() + s.limits.document_time;
  auto fetched = s.fetch(
      url,
      [&](const FetchHead& h) -> Status {
        if (h.status < 200 || h.status > 299) return fail(fmt::format("the server answered {}", h.status));
        // Turns an announced oversize away before any body is read. The length may be absent, so
        // the chunk sink counts as well.
        if (h.content_length && *h.content_length > s.limits.document_bytes) {
          return fail(fmt::format("the update document is larger than {} bytes", s.limits.document_bytes));
        }
        return {};
      },
      [&](std::span<const char> chunk) -> Status {
        // Tested before appending, so the body never grows past the limit; a body of exactly
        // document_bytes passes.
        if (body.size() + chunk.size() > s.limits.document_bytes) {
          return fail(fmt::format("the update document is larger than {} bytes", s.limits.document_bytes));
        }
        body.append(chunk.data(), chunk.size());
        if (Clock::now() > deadline) {
          return fail(fmt::format("the update document did not end within {} ms", s.limits.document_time.count()));
        }
        return {};
      });
  if (!fetched) return fail(fetched.error());
  return body;
}

}  // namespace

std::string fill_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch) {
  std::string out(endpoint);
  replace_all(out, "{{target}}", target);
  replace_all(out, "{{arch}}", arch);
  return out;
}

Result<Update> parse_document(std::string_view text, const std::string& document_url, const Limits& limits) {
  // The `false` turns exceptions off: a syntax error yields a discarded value, which the next line
  // rejects.
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return fail("the update document is not a JSON object");
  auto version = optional_text(doc, "version");
  if (!version) return fail("the update document has no \"version\"");
  if (auto v = parse_version(*version); !v) return fail(fmt::format("the update document's version: {}", v.error()));
  auto url = optional_text(doc, "url");
  if (!url) return fail("the update document has no package \"url\"");
  auto signature = optional_text(doc, "signature");
  if (!signature || signature->empty()) return fail("the update document is not signed (no \"signature\")");
  if (signature->size() > limits.signature_bytes) {
    return fail(fmt::format("the update signature is larger than {} bytes", limits.signature_bytes));
  }
  // Only the form is checked here, as no key is at hand; check verifies the signer afterwards.
  if (auto sig = parse_signature(*signature); !sig) return fail(sig.error());
  auto resolved = resolve_url(*url, document_url);
  if (!resolved) return fail(resolved.error());
  // current_version stays empty here; check fills it in.
  Update u;
  u.version = *version;
  u.date = optional_text(doc, "pub_date");
  u.notes = optional_text(doc, "notes");
  u.url = *resolved;
  u.signature = *signature;
  u.endpoint = document_url;
  return u;
}

Result<std::optional<Update>> check(const Settings& s) {
  // The running version, the endpoint list and the key are checked before any request, since an
  // error in them would be the same at each endpoint.
  auto current = parse_version(s.current_version);
  if (!current) return fail(fmt::format("the running version: {}", current.error()));
  if (s.endpoints.empty()) return fail("no update endpoint is configured");
  auto key = parse_public_key_base64(s.pubkey);
  if (!key) return fail(key.error());
  std::string last;
  for (const auto& e : s.endpoints) {
    const std::string url = fill_endpoint(e, s.target, s.arch);
    auto body = fetch_document(s, url);
    // A failed fetch becomes a failed Update, so that fetch, parse and signature errors share the
    // path below, which notes the cause and moves on to the next endpoint.
    auto update = body ? parse_document(*body, url, s.limits) : Result<Update>(fail(body.error()));
    if (update) {
      if (auto signed_ok = verify_signed_for(*update, *key); !signed_ok) update = fail(signed_ok.error());
    }
    if (!update) {
      last = fmt::format("{}: {}", url, update.error());
      continue;
    }
    // From here this endpoint decides: a version equal to or below the running one gives an empty
    // optional, which is a success, and later endpoints are not asked.
    update->current_version = s.current_version;
    // parse_document has checked the version.
    if (compare(*parse_version(update->version), *current) <= 0) return std::optional<Update>();
    return std::optional<Update>(std::move(*update));
  }
  return fail(fmt::format("no update endpoint answered with a valid document; the last, {}", last));
}

Status download_and_install(const Settings& s, const Update& u, const Progress& progress) {
  auto current = parse_version(s.current_version);
  auto next = parse_version(u.version);
  if (!current || !next) return fail("the update's version cannot be read");
  // Repeats check's comparison because an Update is a plain struct that a caller can fill or keep:
  // reinstalling and downgrading are refused here too.
  if (compare(*next, *current) <= 0) {
    return fail(fmt::format("the update {} is not newer than the running {}", u.version, s.current_version));
  }
  auto key = parse_public_key_base64(s.pubkey);
  if (!key) return fail(key.error());
  auto sig = parse_signature(u.signature);
  if (!sig) return fail(sig.error());
  // Who signed, before a byte of the package is fetched.
  if (auto ok = verify_signed_for(u, *key, *sig); !ok) return ok;

  // Staged before the download, so that a failure to stage is reported without a transfer.
  auto staged = platform::stage_beside(s.executable);
  if (!staged) return fail(fmt::format("cannot install the update: {}", staged.error()));

  Hasher hasher;
  std::uint64_t received = 0;
  // Stays empty when the server gives no length; the comparison after the transfer is then
  // skipped.
  std::optional<std::uint64_t> announced;
  auto fetched = s.fetch(
      u.url,
      [&](const FetchHead& h) -> Status {
        if (h.status < 200 || h.status > 299) return fail(fmt::format("the server answered {}", h.status));
        if (h.content_length && *h.content_length > s.limits.package_bytes) {
          return fail(fmt::format("the update package is larger than {} bytes", s.limits.package_bytes));
        }
        announced = h.content_length;
        // Each progress callback may be left unset; calling an empty std::function would throw.
        if (progress.started) progress.started(announced);
        return {};
      },
      [&](std::span<const char> chunk) -> Status {
        // Counted before the write, so the chunk that crosses the limit reaches neither the hash
        // nor the staged file.
        received += chunk.size();
        if (received > s.limits.package_bytes) {
          return fail(fmt::format("the update package is larger than {} bytes", s.limits.package_bytes));
        }
        hasher.update(chunk);
        if (auto w = platform::write_staged(*staged, chunk); !w)
          return fail(fmt::format("cannot install the update: {}", w.error()));
        if (progress.chunk) progress.chunk(chunk.size());
        return {};
      });
  if (!fetched) return fail(fmt::format("the update download from {} failed: {}", u.url, fetched.error()));
  // Catches a body that is longer than announced as well as one that is shorter.
  if (announced && received != *announced) {
    return fail(fmt::format("the update download from {} ended after {} of {} bytes", u.url, received, *announced));
  }
  if (received == 0) return fail(fmt::format("the update package at {} is empty", u.url));
  // Reports the end of the transfer only: verification and installation can still fail after it.
  if (progress.finished) progress.finished();

  // A prehashed signature covers the hash built during the download. A legacy one covers the bytes
  // themselves, so the staged file has to be read back whole.
  if (sig->prehashed) {
    if (auto ok = verify_package_hash(*key, *sig, hasher.finish()); !ok) return ok;
  } else {
    auto bytes = platform::read_staged(*staged);
    if (!bytes) return fail(fmt::format("cannot install the update: {}", bytes.error()));
    if (auto ok = verify_package_bytes(*key, *sig, *bytes); !ok) return ok;
  }
  // Must stay last: the failures above return before the executable is replaced.
  if (auto done = platform::commit_staged(*staged); !done)
    return fail(fmt::format("cannot install the update: {}", done.error()));
  return {};
}

}  // namespace b2::shell::updater
