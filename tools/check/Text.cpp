// Text from an untrusted plugin, made safe for the terminal, JSON and XML. A plugin's name or
// label may hold terminal escapes or bytes that are no UTF-8; each output has its own rules for
// what it can carry, and the bytes that cannot be carried are shown as \xNN.
#include "tools/check/Check.h"

#include <cstdio>

namespace fxhost {
namespace check {

namespace {

// The length of the valid UTF-8 sequence at s[i] (no overlong forms, no surrogates, nothing
// past U+10FFFF) and its code point; 0 when the byte there starts none.
std::size_t Utf8At(const std::string& s, std::size_t i, std::uint32_t* cp) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char c = b(0);
    if (c < 0x80) {
        *cp = c;
        return 1;
    }
    std::size_t n = 0;
    std::uint32_t v = 0, least = 0;
    if ((c & 0xE0) == 0xC0) n = 2, v = c & 0x1F, least = 0x80;
    else if ((c & 0xF0) == 0xE0) n = 3, v = c & 0x0F, least = 0x800;
    else if ((c & 0xF8) == 0xF0) n = 4, v = c & 0x07, least = 0x10000;
    else return 0;
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(k) & 0xC0) != 0x80) return 0;
        v = (v << 6) | (b(k) & 0x3F);
    }
    if (v < least || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    *cp = v;
    return n;
}

std::string HexByte(unsigned char c, const char* form) {
    char b[12];
    std::snprintf(b, sizeof b, form, c);
    return b;
}

bool IsControl(std::uint32_t cp) { return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F); }

// Walks s: valid characters that `keep` accepts are copied, every other byte goes through `other`.
template <typename Keep, typename Other>
std::string Walk(const std::string& s, Keep keep, Other other) {
    std::string o;
    o.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        std::uint32_t cp = 0;
        const std::size_t n = Utf8At(s, i, &cp);
        if (n && keep(cp)) {
            o.append(s, i, n);
            i += n;
        } else if (n) {
            for (std::size_t k = 0; k < n; ++k) o += other(static_cast<unsigned char>(s[i + k]), cp);
            i += n;
        } else {
            o += other(static_cast<unsigned char>(s[i]), 0xFFFFFFFFu);
            ++i;
        }
    }
    return o;
}

}  // namespace

std::string JsonString(const std::string& s) {
    return "\"" +
           Walk(
               s, [](std::uint32_t cp) { return cp >= 0x20 && cp != '"' && cp != '\\' && cp != 0x7F; },
               [](unsigned char c, std::uint32_t cp) {
                   if (cp == '"' || cp == '\\') return std::string("\\") + static_cast<char>(c);
                   if (cp == '\n') return std::string("\\n");
                   if (cp == '\t') return std::string("\\t");
                   return HexByte(c, "\\u%04x");
               }) +
           "\"";
}

std::string XmlText(const std::string& s) {
    return Walk(
        s,
        [](std::uint32_t cp) {
            return (cp >= 0x20 || cp == '\n' || cp == '\t') && cp != '&' && cp != '<' && cp != '>' && cp != '"' &&
                   cp != '\'' && cp != 0x7F && cp != 0xFFFE && cp != 0xFFFF;
        },
        [](unsigned char c, std::uint32_t cp) {
            switch (cp) {
                case '&': return std::string("&amp;");
                case '<': return std::string("&lt;");
                case '>': return std::string("&gt;");
                case '"': return std::string("&quot;");
                case '\'': return std::string("&apos;");
                default: return HexByte(c, "\\x%02x");
            }
        });
}

}  // namespace check

std::string Safe(const std::string& s) {
    return check::Walk(
        s, [](std::uint32_t cp) { return !check::IsControl(cp) && cp != '\\'; },
        [](unsigned char c, std::uint32_t) { return c == '\\' ? std::string("\\\\") : check::HexByte(c, "\\x%02x"); });
}

std::string TerminalSafe(const std::string& s) {
    return check::Walk(
        s, [](std::uint32_t cp) { return !check::IsControl(cp); },
        [](unsigned char c, std::uint32_t) { return check::HexByte(c, "\\x%02x"); });
}

bool CleanText(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        std::uint32_t cp = 0;
        const std::size_t n = check::Utf8At(s, i, &cp);
        if (!n || check::IsControl(cp)) return false;
        i += n;
    }
    return true;
}

}  // namespace fxhost
