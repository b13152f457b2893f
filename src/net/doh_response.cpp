/*
 * Parses a provider's JSON answer strictly and reduces it to addresses. While the parser runs, a
 * callback tracks where it is in the document, to catch repeated keys that the finished tree no
 * longer shows. The tree is then checked field by field and turned into records, from which the
 * IPv4 filter picks the usable ones. Merging with the system's addresses is a separate last step.
 * Malformed input comes back as an error text.
 */
#include "net/doh_response.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

namespace b2::net {
namespace {

using nlohmann::json;

// Where an object or array sits in the document: only the keys we read are
// checked for repetition, anything else is ignored like the rest of the
// unknown content.
enum class Role { top, answer_list, record, other };

// One open object or array. last_key is the key read most recently in it, which tells a nested
// container whose value it is.
struct Frame {
  Role role;
  bool is_object;
  std::set<std::string> keys;
  std::string last_key;
};

// Follows the parser with one frame per open container. In {"Answer":[{"type":1,"type":1}]} the
// frames are top, answer_list and record, and the second "type" is reported as the duplicate.
struct DuplicateCheck {
  std::vector<Frame> stack;
  std::string duplicate;  // first repeated key we care about

  void open(bool is_object) {
    Role role = Role::other;
    if (stack.empty()) {
      role = is_object ? Role::top : Role::other;
    } else {
      const Frame& parent = stack.back();
      if (parent.role == Role::top && parent.is_object && parent.last_key == "Answer" && !is_object)
        role = Role::answer_list;
      else if (parent.role == Role::answer_list && is_object)
        role = Role::record;
    }
    stack.push_back(Frame{role, is_object, {}, {}});
  }

  void key(const std::string& k) {
    if (stack.empty()) return;
    Frame& f = stack.back();
    bool watched = (f.role == Role::top && k == "Answer") || (f.role == Role::record && (k == "type" || k == "data"));
    // The insert fails on a repeated key; only the first such key is kept for the message.
    if (watched && !f.keys.insert(k).second && duplicate.empty()) duplicate = k;
    // Set for unwatched keys too: otherwise, in {"Answer":[],"Other":[{}]}, the second array would
    // still pass for the answer list.
    f.last_key = k;
  }
};

std::string type_name(const json& v) {
  if (v.is_number_unsigned() || v.is_number_integer()) return fmt::format("integer {}", v.dump());
  if (v.is_number_float()) return fmt::format("number {}", v.dump());
  return std::string(v.type_name());
}

Result<DohAnswer> record_from(const json& r, std::size_t index) {
  if (!r.is_object()) return fail(fmt::format("Answer[{}]: invalid type: {}, expected a record", index, type_name(r)));
  auto t = r.find("type");
  if (t == r.end()) return fail(fmt::format("Answer[{}]: missing field `type`", index));
  // The parser stores -1 as a signed integer and 1.0 as a float, so both fail here, as does 65536.
  // This check makes the later narrowing to 16 bits lossless.
  if (!t->is_number_unsigned() || t->get<std::uint64_t>() > 65535)
    return fail(fmt::format("Answer[{}]: invalid type: {}, expected u16", index, type_name(*t)));
  auto d = r.find("data");
  if (d == r.end()) return fail(fmt::format("Answer[{}]: missing field `data`", index));
  if (!d->is_string())
    return fail(fmt::format("Answer[{}]: invalid type: {}, expected a string", index, type_name(*d)));
  return DohAnswer{static_cast<std::uint16_t>(t->get<std::uint64_t>()), d->get<std::string>()};
}

}  // namespace

Result<DohResponse> parse_doh_response(std::string_view body) {
  DuplicateCheck check;
  json::parser_callback_t cb = [&check](int, json::parse_event_t ev, json& parsed) {
    switch (ev) {
      case json::parse_event_t::object_start: check.open(true); break;
      case json::parse_event_t::array_start: check.open(false); break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        if (!check.stack.empty()) check.stack.pop_back();
        break;
      case json::parse_event_t::key: check.key(parsed.get<std::string>()); break;
      case json::parse_event_t::value: break;
    }
    // Returning true keeps the element; false would drop it from the tree.
    return true;
  };
  json doc;
  try {
    doc = json::parse(body.begin(), body.end(), cb);
  } catch (const json::exception& e) {
    return fail(fmt::format("invalid JSON: {}", e.what()));
  }
  // Tested before the structure, so a repeated key is reported even when a field also has the
  // wrong type.
  if (!check.duplicate.empty()) return fail(fmt::format("duplicate field `{}`", check.duplicate));
  if (!doc.is_object()) return fail(fmt::format("invalid type: {}, expected a DNS answer object", type_name(doc)));
  DohResponse out;
  auto a = doc.find("Answer");
  // A missing "Answer" is a valid, empty response, while one that is null or not a list is an
  // error.
  if (a == doc.end()) return out;
  if (!a->is_array()) return fail(fmt::format("Answer: invalid type: {}, expected a list", type_name(*a)));
  out.answer.reserve(a->size());
  for (std::size_t i = 0; i < a->size(); ++i) {
    auto rec = record_from((*a)[i], i);
    // One bad record rejects the whole response, not just itself.
    if (!rec) return fail(rec.error());
    out.answer.push_back(std::move(*rec));
  }
  return out;
}

bool is_strict_ipv4(std::string_view text) {
  if (text.empty() || text.size() > 15) return false;
  int parts = 0;
  std::size_t i = 0;
  while (true) {
    std::size_t start = i;
    int value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      value = value * 10 + (text[i] - '0');
      // Stops at a fourth digit or a value above 255, so the number stays small whatever the
      // input.
      if (i - start >= 3 || value > 255) return false;
      ++i;
    }
    std::size_t len = i - start;
    if (len == 0) return false;
    // "0" is accepted but "01" is not, as some parsers read a leading zero as octal.
    if (len > 1 && text[start] == '0') return false;
    ++parts;
    if (i == text.size()) break;
    // Refuses a foreign character and a fifth part; after a trailing dot, the next round finds no
    // digits and fails.
    if (text[i] != '.' || parts == 4) return false;
    ++i;
  }
  return parts == 4;
}

std::vector<std::string> ipv4_addresses(const DohResponse& response) {
  std::vector<std::string> out;
  for (const auto& r : response.answer) {
    // Type 1 is an A record. Others, such as the CNAME records on the way to it, are skipped
    // without an error.
    if (r.type == 1 && is_strict_ipv4(r.data)) out.push_back(r.data);
  }
  return out;
}

// Keeps the first occurrence of each address, so the order of the calls is the order of
// preference: {a, b}, {b, c} and {d} give a, b, c, d.
std::vector<std::string> merge_addresses(const std::vector<std::string>& doh, const std::vector<std::string>& sys_v4,
                                         const std::vector<std::string>& sys_v6) {
  std::vector<std::string> out;
  auto add = [&out](const std::vector<std::string>& from) {
    for (const auto& a : from) {
      if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
    }
  };
  add(doh);
  add(sys_v4);
  add(sys_v6);
  return out;
}

}  // namespace b2::net
