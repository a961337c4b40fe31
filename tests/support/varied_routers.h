// Router list bodies with the variety of a real inventory, as
// bench/router_data.py writes them (the same kinds of variation, not the
// same bytes), and more of what a service may send: texts outside ASCII,
// escapes, members in another order or in another letter case, unknown
// members holding any value, null for texts, white space between tokens.
// Choices come from `pick(n)`, a number below n: a seeded generator in
// tests, the input in a fuzz target. Header-only, for both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::testing {

// What may also come, at a low rate: things that make the whole body go
// the exact way (a lone surrogate, a byte outside UTF-8, a control byte).
enum class Faults { None, Some };

template <typename Pick>
class VariedRouters {
 public:
  VariedRouters(Pick& pick, Faults faults) : pick_(pick), faults_(faults) {}

  std::string list(size_t count) {
    std::string body = "[";
    for (size_t i = 0; i < count; ++i) {
      if (i > 0) body += space() + "," + space();
      body += pick_(200) == 0 ? std::string("null") : router(i);
    }
    return body + "]";
  }

 private:
  std::string space() {
    static constexpr std::string_view kSpaces[] = {" ", "\n", "\t ", "\r\n  "};
    return pick_(20) == 0 ? std::string(kSpaces[pick_(4)]) : std::string();
  }

  template <size_t N>
  std::string_view one(const std::string_view (&options)[N]) {
    return options[pick_(N)];
  }

  std::string number(uint32_t bound) { return std::to_string(pick_(bound)); }

  std::string name(size_t i) {
    static constexpr std::string_view kRoles[] = {"edge", "core", "border", "agg", "pe", "rr"};
    static constexpr std::string_view kCities[] = {"fra", "ams", "lon", "nyc", "sin", "ath"};
    static constexpr std::string_view kOutsideAscii[] = {
        "z\xC3\xBCrich",                  // zürich
        "\xCE\xB1\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1",  // Greek
        "\xD0\xBC\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0",  // Cyrillic
        "\xE6\x9D\xB1\xE4\xBA\xAC",       // CJK, wide
        "\xF0\x9F\x8C\x90-net",           // outside the basic plane
        "caf\xC3\xA9\xE2\x80\xA8line",    // U+2028, which JSON output escapes
    };
    static constexpr std::string_view kEscaped[] = {
        R"(core \"old\")", R"(z\u00fcrich)", R"(a\/b)", R"(\ud83c\udf10 net)", R"(tab\there)",
        R"(nul\u0000byte)", R"(\u003cb\u003e)", R"(back\\slash)", R"(\u00E9\u4E1C)", R"(line\nbreak)",
    };
    switch (pick_(40)) {
      case 0:
      case 1: return std::string(one(kOutsideAscii)) + "-" + number(40);
      case 2: return std::string(one(kEscaped)) + "-" + number(40);
      case 3: return "a<b&c>" + number(9);
      case 4: return "";
      case 5: return std::string(70 + pick_(80), 'n');
      default: break;
    }
    switch (pick_(3)) {
      case 0: return std::string(one(kRoles)) + number(200) + "." + std::string(one(kCities)) + number(9);
      case 1: return std::string(one(kRoles)) + "-" + std::string(one(kCities)) + "-" + number(100);
      default: return std::string(one(kCities)) + "-primary-uplink-" + std::to_string(i);
    }
  }

  std::string address() {
    if (pick_(10) < 7) return "10." + number(256) + "." + number(256) + "." + number(256);
    return "2001:db8:" + number(9999) + "::" + number(9999);
  }

  std::string timestamp() {
    static constexpr std::string_view kEnds[] = {"Z", ".123Z", ".123456789Z", "+02:00"};
    return "2024-06-" + std::to_string(10 + pick_(19)) + "T12:00:00" + std::string(one(kEnds));
  }

  std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

  // A value that no field takes.
  std::string unknownValue(int depth) {
    static constexpr std::string_view kScalars[] = {
        "1", "-0", "0.5", "1.5e3", "-2E-7", "123456789012345678901234567890", "true", "false", "null",
        R"("text")", R"("esc \" \\ \u00e9 \ud83d\ude00")", "\"caf\xC3\xA9\"", R"("<&>")", "1e+99", "\"\"",
    };
    switch (depth < 3 ? pick_(5) : 0) {
      case 0:
      case 1:
      case 2: return std::string(one(kScalars));
      case 3: {
        std::string out = "[";
        for (uint32_t n = pick_(4); n > 0; --n) out += unknownValue(depth + 1) + (n > 1 ? "," + space() : "");
        return out + "]";
      }
      default: {
        std::string out = "{";
        for (uint32_t n = pick_(4); n > 0; --n) {
          out += "\"k" + number(5) + "\"" + space() + ":" + space() + unknownValue(depth + 1) + (n > 1 ? "," : "");
        }
        return out + "}";
      }
    }
  }

  std::string fault() {
    static constexpr std::string_view kFaults[] = {
        R"("\ud800 lone")", R"("\udc00")", "\"bad \xFF byte\"", "\"\xED\xA0\x80\"", "\"ctl \x01\"",
        R"("\x")", "01", "1e400", "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
    };
    return std::string(one(kFaults));
  }

  std::string router(size_t i) {
    static constexpr std::string_view kPlatforms[] = {"frr", "junos", "eos", "iosxr", "nxos", "vyos"};
    static constexpr std::string_view kDriftModes[] = {"alert", "auto_remediate", "ignore", "manual_review"};
    std::vector<std::pair<std::string, std::string>> members = {
        {"id", quoted("r-" + std::to_string(i) + "-" + number(100000))},
        {"org_id", quoted("org-1")},
        {"site_id", quoted("site-" + number(40))},
        {"name", quoted(name(i))},
        {"platform", quoted(one(kPlatforms))},
        {"management_ip", quoted(address())},
        {"is_active", pick_(10) == 0 ? "false" : "true"},
        {"drift_mode", quoted(one(kDriftModes))},
        {"created_at", quoted(timestamp())},
    };
    if (pick_(30) == 0) {  // null for texts, which leaves them empty
      for (uint32_t n = 1 + pick_(2); n > 0; --n) {
        auto& member = members[pick_(members.size())];
        if (member.first != "is_active") member.second = "null";
      }
    }
    if (pick_(40) == 0) std::swap(members[pick_(members.size())], members[pick_(members.size())]);
    if (pick_(60) == 0) members.erase(members.begin() + pick_(members.size()));
    if (pick_(100) == 0) {  // another letter case
      for (auto& member : members) member.first = member.first == "name" ? "Name" : member.first;
    }
    if (pick_(100) == 0) members.emplace_back("name", quoted("later-" + number(9)));  // a duplicate
    if (pick_(30) == 0) {  // members that no field has
      for (uint32_t n = 1 + pick_(3); n > 0; --n) {
        members.insert(members.begin() + pick_(members.size() + 1), {"x_" + number(20), unknownValue(0)});
      }
    }
    if (faults_ == Faults::Some && pick_(500) == 0) {
      members.insert(members.begin() + pick_(members.size() + 1), {"name", fault()});
    }
    std::string out = "{";
    for (size_t m = 0; m < members.size(); ++m) {
      if (m > 0) out += "," + space();
      out += quoted(members[m].first) + space() + ":" + space() + members[m].second;
    }
    return out + "}";
  }

  Pick& pick_;
  Faults faults_;
};

// A body of `count` routers from the choices of `pick`.
template <typename Pick>
std::string VariedRouterList(Pick& pick, size_t count, Faults faults = Faults::None) {
  return VariedRouters<Pick>(pick, faults).list(count);
}

}  // namespace orvane::testing
