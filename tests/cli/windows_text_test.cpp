// UTF-8 <-> UTF-16 at the edge of the Windows system: the conversions
// themselves, and (under Wine, in the Windows build) that a non-ASCII name
// reaches the file system and the environment as the characters it spells.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "host/windows_text.h"

namespace qym::host::test {
namespace {

// "módulos-测试😀" spelled once as code points, so that no conversion of
// ours produces what it is compared with.
const std::u16string kWideName = u"m\u00F3dulos-\u6D4B\u8BD5\U0001F600";
const std::string kUtf8Name =
    "m\xC3\xB3"
    "dulos-\xE6\xB5\x8B\xE8\xAF\x95\xF0\x9F\x98\x80";

TEST(WindowsText, WellFormedTextRoundTrips) {
  struct Case {
    const char* what;
    std::string utf8;
    std::u16string utf16;
  };
  const Case cases[] = {
      {"empty", "", u""},
      {"ASCII", "qym_math_f.sem", u"qym_math_f.sem"},
      {"Latin-1 accents", "\xC3\x84rger \xC3\x9F \xC3\xB1", u"\u00C4rger \u00DF \u00F1"},
      {"CJK", "\xE6\xB5\x8B\xE8\xAF\x95", u"\u6D4B\u8BD5"},
      {"astral-plane emoji (a surrogate pair)", "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
      {"the last code point", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
      {"a NUL inside", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf16FromUtf8(c.utf8), c.utf16) << c.what;
    EXPECT_EQ(utf8FromUtf16(c.utf16), c.utf8) << c.what;
  }
}

// Ill-formed UTF-8 becomes U+FFFD, one per maximal ill-formed subpart, and
// the text around it survives.
TEST(WindowsText, IllFormedUtf8BecomesReplacementCharacters) {
  struct Case {
    const char* what;
    std::string utf8;
    std::u16string utf16;
  };
  const Case cases[] = {
      {"stray continuation byte", "a\x80z", u"a\uFFFDz"},
      {"truncated at the end", "a\xE6\xB5", u"a\uFFFD"},
      {"broken by an ASCII byte", "\xF0\x9F\x98x", u"\uFFFDx"},
      {"broken by a new lead byte", "\xC3\xC3\xB3", u"\uFFFD\u00F3"},
      {"overlong form", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"overlong three-byte form", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"bytes no sequence has", "\xFE\xFF", u"\uFFFD\uFFFD"},
  };
  for (const Case& c : cases) EXPECT_EQ(utf16FromUtf8(c.utf8), c.utf16) << c.what;
}

TEST(WindowsText, UnpairedSurrogatesBecomeReplacementCharacters) {
  EXPECT_EQ(utf8FromUtf16(u"\xD83Dz"), "\xEF\xBF\xBDz");
  EXPECT_EQ(utf8FromUtf16(u"a\xDE00"), "a\xEF\xBF\xBD");
  EXPECT_EQ(utf8FromUtf16(u"\xDE00\xD83D"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

// A file made under a UTF-8 name is found by the system under the name's
// characters, and read back through the same UTF-8 name.
TEST(WindowsText, FilesAndFoldersGetTheNamesCharacters) {
  namespace fs = std::filesystem;
  const fs::path base = fs::temp_directory_path() / ("qym-windows-text-" + std::to_string(
#ifdef _WIN32
                                                                               GetCurrentProcessId()
#else
                                                                               getpid()
#endif
                                                                                   ));
  fs::remove_all(base);
  const std::string folder = utf8FromPath(base) + "/" + kUtf8Name;
  fs::create_directories(pathFromUtf8(folder));
  const std::string file = folder + "/" + kUtf8Name + ".txt";
  std::FILE* out = openFile(file, "wb");
  ASSERT_NE(out, nullptr);
  std::fputs("written", out);
  std::fclose(out);

  std::u16string listed;
  for (const fs::directory_entry& entry : fs::directory_iterator(base)) {
    listed = utf16FromUtf8(utf8FromPath(entry.path().filename()));
  }
  EXPECT_EQ(listed, kWideName);
#ifdef _WIN32
  // The system's own wide interface finds the file by its characters.
  const std::wstring wideFile = base.native() + L"\\" + std::wstring(kWideName.begin(), kWideName.end()) + L"\\" +
                                std::wstring(kWideName.begin(), kWideName.end()) + L".txt";
  EXPECT_NE(GetFileAttributesW(wideFile.c_str()), INVALID_FILE_ATTRIBUTES);
#endif
  std::FILE* in = openFile(file, "rb");
  ASSERT_NE(in, nullptr);
  char text[16] = {};
  EXPECT_EQ(std::fread(text, 1, sizeof text, in), 7U);
  std::fclose(in);
  EXPECT_STREQ(text, "written");
  fs::remove_all(base);
}

TEST(WindowsText, EnvironmentValuesComeBackInUtf8) {
#ifdef _WIN32
  SetEnvironmentVariableW(L"QYM_TEXT_TEST", std::wstring(kWideName.begin(), kWideName.end()).c_str());
#else
  setenv("QYM_TEXT_TEST", kUtf8Name.c_str(), 1);
#endif
  EXPECT_EQ(environmentValue("QYM_TEXT_TEST"), kUtf8Name);
  EXPECT_EQ(environmentValue("QYM_TEXT_TEST_UNSET"), std::nullopt);
}

}  // namespace
}  // namespace qym::host::test
