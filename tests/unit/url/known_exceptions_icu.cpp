// The conformance cases that fail with ICU's UTS 46 (the Linux build's domain to ASCII).

#include <string_view>

#include "known_exceptions.hpp"

namespace tessaly::url::test {
namespace {

// Debian 12's ICU 72 carries the UTS 46 mapping table of Unicode 15; the data follows a later
// one. Each case below fails only through one of these table changes: with the affected code
// points replaced by their newer mapping, the case passes.
constexpr std::string_view sharp_s =
    "U+1E9E maps to U+00DF in the newer table (Unicode 15.1 on), to \"ss\" in Unicode 15's";
constexpr std::string_view georgian_capitals =
    "U+10A0..U+10C5 (Georgian capitals) map to U+2D00..U+2D25 in the newer table; Unicode 15's "
    "disallows them";
constexpr std::string_view palochka =
    "U+04C0 maps to U+04CF in the newer table; Unicode 15's disallows it";
constexpr std::string_view turned_capital_f =
    "U+2132 maps to U+214E in the newer table; Unicode 15's disallows it";
constexpr std::string_view reversed_one_hundred =
    "U+2183 maps to U+2184 in the newer table; Unicode 15's disallows it";
constexpr std::string_view cjk_compatibility =
    "U+2F868, U+2F874, U+2F91F, U+2F95F and U+2F9BF (CJK compatibility ideographs) map to their "
    "unified ideographs in the newer table; Unicode 15's disallows them";
constexpr std::string_view newly_ignored =
    "U+180E, U+206A..U+206F, the Hangul fillers and U+17B4, U+1D173..U+1D17A are ignored in the "
    "newer table; Unicode 15's disallows them";
constexpr std::string_view cjk_extension_j =
    "U+32931 and U+32B9A are CJK Extension J, new in Unicode 17; unassigned, hence disallowed, in "
    "Unicode 15";

constexpr KnownException icu_known_exceptions[] = {
    {"IdnaTestV2.json", "FA\u1E9E.de", sharp_s},
    {"IdnaTestV2.json", "FA\u1E9E.DE", sharp_s},
    {"IdnaTestV2.json", "\uF951\U0002F868\U0002F874\U0002F91F\U0002F95F\U0002F9BF", cjk_compatibility},
    {"IdnaTestV2.json", "=\u0338\u1899>\u0338.\u1109\u1169\u11BE-\u1874\u10A0", georgian_capitals},
    {"IdnaTestV2.json", "\u2260\u1899\u226F.\uC1A3-\u1874\u10A0", georgian_capitals},
    {"IdnaTestV2.json", "\U0001E925\U000E016E\uFF0E\u1844\u10AE", georgian_capitals},
    {"IdnaTestV2.json", "\U0001E925\U000E016E.\u1844\u10AE", georgian_capitals},
    {"IdnaTestV2.json", "\U0001E903\U000E016E.\u1844\u10AE", georgian_capitals},
    {"IdnaTestV2.json", "\U0001E903.\u1844\u10AE", georgian_capitals},
    {"IdnaTestV2.json", "\U0001E903\U000E016E\uFF0E\u1844\u10AE", georgian_capitals},
    {"IdnaTestV2.json", "\U0001E925.\u1844\u10AE", georgian_capitals},
    {"IdnaTestV2.json", "\u00DF\uFF61\U000102F3\u10AC\u0FB8", georgian_capitals},
    {"IdnaTestV2.json", "\u00DF\u3002\U000102F3\u10AC\u0FB8", georgian_capitals},
    {"IdnaTestV2.json", "SS\u3002\U000102F3\u10AC\u0FB8", georgian_capitals},
    {"IdnaTestV2.json", "Ss\u3002\U000102F3\u10AC\u0FB8", georgian_capitals},
    {"IdnaTestV2.json", "SS.\U000102F3\u10AC\u0FB8", georgian_capitals},
    {"IdnaTestV2.json", "Ss.\U000102F3\u10AC\u0FB8", georgian_capitals},
    {"IdnaTestV2.json", "SS\uFF61\U000102F3\u10AC\u0FB8", georgian_capitals},
    {"IdnaTestV2.json", "Ss\uFF61\U000102F3\u10AC\u0FB8", georgian_capitals},
    {"IdnaTestV2.json", "\u10BA\U000102F8\U000E0104\u3002\U0001D7DD\uD7F6\u103A", georgian_capitals},
    {"IdnaTestV2.json", "\u10BA\U000102F8\U000E0104\u30025\uD7F6\u103A", georgian_capitals},
    {"IdnaTestV2.json", "\u10BA\U000102F8.5\uD7F6\u103A", georgian_capitals},
    {"IdnaTestV2.json", "\uA846\u3002\u2183\u0FB5\uB1AE-", reversed_one_hundred},
    {"IdnaTestV2.json", "\uA846\u3002\u2183\u0FB5\u1102\u116A\u11C1-", reversed_one_hundred},
    {"IdnaTestV2.json", "\u2132\u17D2.=\u0338", turned_capital_f},
    {"IdnaTestV2.json", "\u2132\u17D2.\u2260", turned_capital_f},
    {"IdnaTestV2.json", "\uA9D0\u04C0\u1BAA\u08F6\uFF0E\uB235", palochka},
    {"IdnaTestV2.json", "\uA9D0\u04C0\u1BAA\u08F6\uFF0E\u1102\u116F\u11BC", palochka},
    {"IdnaTestV2.json", "\uA9D0\u04C0\u1BAA\u08F6.\uB235", palochka},
    {"IdnaTestV2.json", "\uA9D0\u04C0\u1BAA\u08F6.\u1102\u116F\u11BC", palochka},
    {"IdnaTestV2.json", "\u3002\u3002\u10A3\u226F", georgian_capitals},
    {"IdnaTestV2.json", "\u3002\u3002\u10A3>\u0338", georgian_capitals},
    {"IdnaTestV2.json", "\u06B9\uFF0E\u1873\u115F", newly_ignored},
    {"IdnaTestV2.json", "\u06B9.\u1873\u115F", newly_ignored},
    {"IdnaTestV2.json", "SS\uAAF6\u18A5.\u22B6\u10C1\u10B6", georgian_capitals},
    {"IdnaTestV2.json", "Ss\uAAF6\u18A5.\u22B6\u10C1\u2D16", georgian_capitals},
    {"IdnaTestV2.json", "\u10BA.\u03A3", georgian_capitals},
    {"IdnaTestV2.json", "\u10BA.\u03C2", georgian_capitals},
    {"IdnaTestV2.json", "\u10BA.\u03C3", georgian_capitals},
    {"IdnaTestV2.json", "\u10A1\u755D.<\u0338", georgian_capitals},
    {"IdnaTestV2.json", "\u10A1\u755D.\u226E", georgian_capitals},
    {"IdnaTestV2.json", "\U0001F57C\uFF0E\uFFA0", newly_ignored},
    {"IdnaTestV2.json", "\U0001F57C.\u1160", newly_ignored},
    {"IdnaTestV2.json", "\u03C2\u10C5\u3002\u075A", georgian_capitals},
    {"IdnaTestV2.json", "\u03A3\u10C5\u3002\u075A", georgian_capitals},
    {"IdnaTestV2.json", "\u03A3\u10C5.\u075A", georgian_capitals},
    {"IdnaTestV2.json", "\U00010A57.\u10A9\u10B5", georgian_capitals},
    {"IdnaTestV2.json", "\U00010A57.\u10A9\u2D15", georgian_capitals},
    {"IdnaTestV2.json", "\U0003293120.\u97F3.\uA8661.", cjk_extension_j},
    {"IdnaTestV2.json", "\u10B5\u3002\u06F0\u226E\u00DF\u0745", georgian_capitals},
    {"IdnaTestV2.json", "\u10B5\u3002\u06F0<\u0338\u00DF\u0745", georgian_capitals},
    {"IdnaTestV2.json", "\u10B5\u3002\u06F0\u226ESS\u0745", georgian_capitals},
    {"IdnaTestV2.json", "\u10B5\u3002\u06F0<\u0338SS\u0745", georgian_capitals},
    {"IdnaTestV2.json", "\u10B5\u3002\u06F0\u226ESs\u0745", georgian_capitals},
    {"IdnaTestV2.json", "\u10B5\u3002\u06F0<\u0338Ss\u0745", georgian_capitals},
    {"IdnaTestV2.json", "\u10B5.\u06F0<\u0338SS\u0745", georgian_capitals},
    {"IdnaTestV2.json", "\u10B5.\u06F0\u226ESS\u0745", georgian_capitals},
    {"IdnaTestV2.json", "\u10B5.\u06F0\u226ESs\u0745", georgian_capitals},
    {"IdnaTestV2.json", "\u10B5.\u06F0<\u0338Ss\u0745", georgian_capitals},
    {"IdnaTestV2.json", "\U00032B9A9\uA369\u17D3.ss", cjk_extension_j},
    {"IdnaTestV2.json", "\U00032B9A9\uA369\u17D3.SS", cjk_extension_j},
    {"IdnaTestV2.json", "\u10B6\u0366.", georgian_capitals},
    {"IdnaTestV2.json", "\u08BB.\u10A3\U0001E012", georgian_capitals},
    {"IdnaTestV2.json", "\u650C\uABED.\u1896-\u10B8", georgian_capitals},
    {"IdnaTestV2.json", "\U0001F0B4\u10AB.\u226E", georgian_capitals},
    {"IdnaTestV2.json", "\U0001F0B4\u10AB.<\u0338", georgian_capitals},
    {"IdnaTestV2.json", "\U0001D175\u30029\U0001E008\u4B3A1.", newly_ignored},
    {"IdnaTestV2.json", "\u17B4.\uCB87-", newly_ignored},
    {"IdnaTestV2.json", "\u17B4.\u110D\u1170\u11AE-", newly_ignored},
    {"IdnaTestV2.json", "\u10C1\u10B16\u0318\u3002\u00DF\u1B03", georgian_capitals},
    {"IdnaTestV2.json", "\u10C1\u10B16\u0318\u3002SS\u1B03", georgian_capitals},
    {"IdnaTestV2.json", "\u10C1\u2D116\u0318\u3002Ss\u1B03", georgian_capitals},
    {"IdnaTestV2.json", "\u10C1\u10B16\u0318.SS\u1B03", georgian_capitals},
    {"IdnaTestV2.json", "\u10C1\u2D116\u0318.Ss\u1B03", georgian_capitals},
    {"toascii.json", "look\u180Eout.net", newly_ignored},
    {"toascii.json", "look\u206Bout.net", newly_ignored},
    {"toascii.json", "\u04C0.com", palochka},
    {"toascii.json", "\U0002F868.com", cjk_compatibility},
    {"toascii.json", "\u2183.com", reversed_one_hundred},
    {"toascii.json", "\u1E9E.com", sharp_s},
    {"toascii.json", "\u1E9E.foo.com", sharp_s},
};

}  // namespace

std::span<const KnownException> known_exceptions() { return icu_known_exceptions; }

Uts46Step uts46_step() noexcept { return Uts46Step::icu; }

}  // namespace tessaly::url::test
