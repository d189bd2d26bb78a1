// Text at the edge of the Windows system: inside, every string is UTF-8;
// Windows takes and gives file names, command lines and environment values
// as UTF-16 ("wide") strings, and its narrow ("A") interfaces would pass
// UTF-8 through the ANSI code page and mangle every non-ASCII character.
// These are the only conversions; each call that meets the system converts
// exactly there.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qym::host {

// UTF-8 to UTF-16. Ill-formed input (a stray continuation byte, a truncated
// or overlong sequence, an encoded surrogate, a value above U+10FFFF)
// becomes U+FFFD, one for each maximal ill-formed subpart, as Unicode
// recommends; the rest of the text converts unchanged.
std::u16string utf16FromUtf8(std::string_view utf8);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf8FromUtf16(std::u16string_view utf16);

// A file system path for a UTF-8 path, and a path's UTF-8 form: through
// wide strings on Windows, where std::filesystem would read narrow text in
// the ANSI code page.
std::filesystem::path pathFromUtf8(const std::string& utf8);
std::string utf8FromPath(const std::filesystem::path& path);

// std::fopen for a UTF-8 path.
std::FILE* openFile(const std::string& utf8Path, const char* mode);

// The value of environment variable `name` in UTF-8; nullopt when unset.
std::optional<std::string> environmentValue(const char* name);

#ifdef _WIN32
// The same conversions for the wide strings of the Windows interfaces
// (wchar_t is a UTF-16 unit there).
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);
#endif

}  // namespace qym::host
