/*
 * Converts between UTF-8 and UTF-16 by hand, without a system call, and builds the platform
 * functions on that. On Windows, widen and narrow wrap the two converters, and paths, file opening
 * and environment values go through that pair; elsewhere the narrow strings pass through
 * unchanged. Neither converter reports ill-formed input: it becomes U+FFFD, so such text does not
 * survive a round trip.
 */
#include "host/windows_text.h"

#include <cstdint>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

namespace qym::host {
namespace {

constexpr char32_t kReplacement = U'\uFFFD';

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Above U+FFFF the code splits into two surrogates of ten bits each: U+1F600 less 0x10000 is
// 0xF600, giving D83D and DE00.
void appendUtf16(std::u16string& out, char32_t code) {
  if (code < 0x10000) {
    out += static_cast<char16_t>(code);
  } else {
    code -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (code >> 10));
    out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
  }
}

// Surrogates are not checked here, so the caller must replace unpaired ones first. U+20AC takes
// the three-byte branch and gives E2 82 AC.
void appendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

std::u16string utf16FromUtf8(std::string_view utf8) {
  std::u16string out;
  // Enough for any input, since no sequence yields more UTF-16 units than it has bytes.
  out.reserve(utf8.size());
  std::size_t at = 0;
  while (at < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[at]);
    if (lead < 0x80) {
      out += static_cast<char16_t>(lead);
      ++at;
      continue;
    }
    // The length of the sequence `lead` opens, and the range its second
    // byte must lie in (narrower than 80..BF where overlong forms,
    // surrogates or values above U+10FFFF would follow).
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    char32_t code = 0;
    // C0 and C1 could only open overlong forms, and F5 and above only values past U+10FFFF, so
    // they match no branch and leave length at 0.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, code = lead & 0x0F;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, code = lead & 0x07;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    if (length == 0) {  // a continuation byte or a lead no sequence may have
      out += static_cast<char16_t>(kReplacement);
      ++at;
      continue;
    }
    std::size_t taken = 1;
    bool complete = true;
    for (; taken < length; ++taken) {
      if (at + taken >= utf8.size()) {
        complete = false;
        break;
      }
      const auto byte = static_cast<unsigned char>(utf8[at + taken]);
      // Only the second byte has a narrowed range; later ones may be any continuation byte.
      const bool fits = taken == 1 ? byte >= low && byte <= high : isContinuation(byte);
      if (!fits) {
        complete = false;
        break;
      }
      code = (code << 6) | (byte & 0x3F);
    }
    // An incomplete sequence is one replacement for all the bytes it took;
    // the byte that broke it starts afresh.
    appendUtf16(out, complete ? code : kReplacement);
    // At least 1, so the loop always advances. For E2 82 41 it is 2: one replacement, then 41 is
    // read again as "A".
    at += taken;
  }
  return out;
}

std::string utf8FromUtf16(std::u16string_view utf16) {
  std::string out;
  // Only a starting size: one unit can need three bytes.
  out.reserve(utf16.size());
  for (std::size_t at = 0; at < utf16.size(); ++at) {
    const char16_t unit = utf16[at];
    char32_t code = unit;
    // The bounds test must come before the look at the next unit, as a high surrogate may end the
    // text.
    if (unit >= 0xD800 && unit <= 0xDBFF && at + 1 < utf16.size() && utf16[at + 1] >= 0xDC00 &&
        utf16[at + 1] <= 0xDFFF) {
      code = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (utf16[at + 1] - 0xDC00);
      // Skips the low surrogate just consumed, on top of the loop's own step.
      ++at;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      code = kReplacement;
    }
    appendUtf8(out, code);
  }
  return out;
}

#ifdef _WIN32

// widen and narrow copy unit by unit, which keeps the text intact only if both types have the same
// size.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

std::wstring widen(std::string_view utf8) {
  const std::u16string wide = utf16FromUtf8(utf8);
  return std::wstring(wide.begin(), wide.end());
}

std::string narrow(std::wstring_view wide) { return utf8FromUtf16(std::u16string(wide.begin(), wide.end())); }

std::filesystem::path pathFromUtf8(const std::string& utf8) { return std::filesystem::path(widen(utf8)); }

std::string utf8FromPath(const std::filesystem::path& path) { return narrow(path.native()); }

std::FILE* openFile(const std::string& utf8Path, const char* mode) {
  return _wfopen(widen(utf8Path).c_str(), widen(mode).c_str());
}

std::optional<std::string> environmentValue(const char* name) {
  const std::wstring wideName = widen(name);
  // With no buffer the call returns the size including the NUL, so a set but empty variable gives
  // 1, not 0.
  const DWORD needed = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (needed == 0) return std::nullopt;
  std::wstring value(needed, L'\0');
  const DWORD length = GetEnvironmentVariableW(wideName.c_str(), value.data(), needed);
  // On success the length excludes the NUL and is below needed, so this trims the terminator.
  value.resize(length < needed ? length : 0);
  return narrow(value);
}

#else

std::filesystem::path pathFromUtf8(const std::string& utf8) { return std::filesystem::path(utf8); }

std::string utf8FromPath(const std::filesystem::path& path) { return path.native(); }

std::FILE* openFile(const std::string& utf8Path, const char* mode) { return std::fopen(utf8Path.c_str(), mode); }

std::optional<std::string> environmentValue(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  // Copied at once, because later changes to the environment may invalidate the pointer from
  // getenv.
  return std::string(value);
}

#endif

}  // namespace qym::host
