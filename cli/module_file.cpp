#include "cli/module_file.h"
#include "host/windows_text.h"

#include "cli/safe_text.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>

namespace qym::cli {
namespace {

class Bytes {
 public:
  explicit Bytes(std::vector<unsigned char> data) : data_(std::move(data)) {}
  std::size_t size() const { return data_.size(); }
  bool has(std::uint64_t offset, std::uint64_t length) const {
    return offset <= data_.size() && length <= data_.size() - offset;
  }
  template <class T>
  T read(std::uint64_t offset) const {  // little-endian, as every format here
    T value{};
    if (has(offset, sizeof(T))) std::memcpy(&value, data_.data() + offset, sizeof(T));
    return value;
  }
  std::string text(std::uint64_t offset) const {
    std::string out;
    while (offset < data_.size() && data_[offset] != 0) out.push_back(static_cast<char>(data_[offset++]));
    return out;
  }

 private:
  std::vector<unsigned char> data_;
};

std::optional<Bytes> readFile(const std::string& path) {
  std::ifstream in(host::pathFromUtf8(path), std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes(std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {}));
}

// The defined, visible symbols of the dynamic symbol table.
void readElf(const Bytes& file, ModuleFileInfo& info) {
  const bool is64 = file.read<std::uint8_t>(4) == 2;
  info.format = is64 ? ModuleFormat::Elf64 : ModuleFormat::Elf32;
  if (file.read<std::uint8_t>(5) != 1) {
    info.error = "big-endian ELF file";
    return;
  }
  const std::uint64_t sectionTable = is64 ? file.read<std::uint64_t>(0x28) : file.read<std::uint32_t>(0x20);
  const std::uint16_t entrySize = file.read<std::uint16_t>(is64 ? 0x3A : 0x2E);
  const std::uint16_t count = file.read<std::uint16_t>(is64 ? 0x3C : 0x30);
  struct Section {
    std::uint32_t type, link;
    std::uint64_t offset, size, entrySize;
  };
  auto section = [&](std::uint32_t i) {
    const std::uint64_t at = sectionTable + std::uint64_t{i} * entrySize;
    Section s{};
    s.type = file.read<std::uint32_t>(at + 4);
    if (is64) {
      s.offset = file.read<std::uint64_t>(at + 0x18);
      s.size = file.read<std::uint64_t>(at + 0x20);
      s.link = file.read<std::uint32_t>(at + 0x28);
      s.entrySize = file.read<std::uint64_t>(at + 0x38);
    } else {
      s.offset = file.read<std::uint32_t>(at + 0x10);
      s.size = file.read<std::uint32_t>(at + 0x14);
      s.link = file.read<std::uint32_t>(at + 0x18);
      s.entrySize = file.read<std::uint32_t>(at + 0x24);
    }
    return s;
  };
  if (!file.has(sectionTable, std::uint64_t{count} * entrySize) || count == 0) {
    info.error = "ELF file without a section table";
    return;
  }
  constexpr std::uint32_t kDynamicSymbols = 11;
  for (std::uint32_t i = 0; i < count; ++i) {
    const Section symbols = section(i);
    if (symbols.type != kDynamicSymbols || symbols.entrySize == 0) continue;
    const Section strings = section(symbols.link);
    for (std::uint64_t at = symbols.offset + symbols.entrySize; at + symbols.entrySize <= symbols.offset + symbols.size;
         at += symbols.entrySize) {
      const std::uint32_t name = file.read<std::uint32_t>(at);
      const std::uint8_t symbolInfo = file.read<std::uint8_t>(at + (is64 ? 4 : 12));
      const std::uint8_t other = file.read<std::uint8_t>(at + (is64 ? 5 : 13));
      const std::uint16_t sectionIndex = file.read<std::uint16_t>(at + (is64 ? 6 : 14));
      const unsigned binding = symbolInfo >> 4, type = symbolInfo & 0xF;
      const unsigned visibility = other & 3;
      constexpr unsigned kGlobal = 1, kWeak = 2, kUnique = 10, kSectionType = 3, kFileType = 4;
      constexpr std::uint16_t kUndefined = 0, kAbsolute = 0xFFF1;
      const bool exported = (binding == kGlobal || binding == kWeak || binding == kUnique) &&
                            (visibility == 0 || visibility == 3) && sectionIndex != kUndefined &&
                            type != kSectionType && type != kFileType && !(sectionIndex == kAbsolute && type == 0);
      if (exported) info.exports.push_back({file.text(strings.offset + name), std::nullopt});
    }
    return;
  }
  info.error = "ELF file without a dynamic symbol table";
}

void readPe(const Bytes& file, std::uint32_t header, ModuleFileInfo& info) {
  const std::uint16_t sections = file.read<std::uint16_t>(header + 6);
  const std::uint16_t optionalSize = file.read<std::uint16_t>(header + 20);
  const std::uint32_t optional = header + 24;
  const std::uint16_t magic = file.read<std::uint16_t>(optional);
  const bool plus = magic == 0x20B;
  info.format = plus ? ModuleFormat::Pe64 : ModuleFormat::Pe32;
  if (magic != 0x10B && magic != 0x20B) {
    info.error = "PE file with an unknown optional header";
    return;
  }
  const std::uint32_t directories = optional + (plus ? 112 : 96);
  const std::uint32_t exportRva = file.read<std::uint32_t>(directories);
  const std::uint32_t sectionTable = optional + optionalSize;
  auto toOffset = [&](std::uint32_t rva) -> std::optional<std::uint32_t> {
    for (std::uint16_t i = 0; i < sections; ++i) {
      const std::uint32_t at = sectionTable + i * 40U;
      const std::uint32_t virtualSize = file.read<std::uint32_t>(at + 8);
      const std::uint32_t address = file.read<std::uint32_t>(at + 12);
      const std::uint32_t rawSize = file.read<std::uint32_t>(at + 16);
      const std::uint32_t raw = file.read<std::uint32_t>(at + 20);
      if (rva >= address && rva < address + std::max(virtualSize, rawSize)) return raw + (rva - address);
    }
    return std::nullopt;
  };
  if (exportRva == 0) return;  // exports nothing
  const auto directory = toOffset(exportRva);
  if (!directory) {
    info.error = "PE export directory outside every section";
    return;
  }
  const std::uint32_t base = file.read<std::uint32_t>(*directory + 16);
  const std::uint32_t functions = file.read<std::uint32_t>(*directory + 20);
  const std::uint32_t names = file.read<std::uint32_t>(*directory + 24);
  const auto addresses = toOffset(file.read<std::uint32_t>(*directory + 28));
  const auto namePointers = toOffset(file.read<std::uint32_t>(*directory + 32));
  const auto nameOrdinals = toOffset(file.read<std::uint32_t>(*directory + 36));
  if (functions > 65536 || names > 65536 || (functions > 0 && !addresses) ||
      (names > 0 && (!namePointers || !nameOrdinals))) {
    info.error = "PE export directory is damaged";
    return;
  }
  std::map<std::uint32_t, std::string> nameOf;
  for (std::uint32_t i = 0; i < names; ++i) {
    const auto text = toOffset(file.read<std::uint32_t>(*namePointers + i * 4));
    const std::uint16_t slot = file.read<std::uint16_t>(*nameOrdinals + i * 2);
    nameOf[slot] = text ? file.text(*text) : std::string("?");
  }
  for (std::uint32_t i = 0; i < functions; ++i) {
    if (file.read<std::uint32_t>(*addresses + i * 4) == 0) continue;  // an unused slot
    const auto found = nameOf.find(i);
    info.exports.push_back({found == nameOf.end() ? std::string() : found->second, base + i});
  }
}

}  // namespace

const char* toString(ModuleFormat format) {
  switch (format) {
    case ModuleFormat::Elf32: return "ELF 32-bit";
    case ModuleFormat::Elf64: return "ELF 64-bit";
    case ModuleFormat::Pe32: return "PE 32-bit (Windows)";
    case ModuleFormat::Pe64: return "PE 64-bit (Windows)";
    case ModuleFormat::Unknown: break;
  }
  return "unknown";
}

ModuleFileInfo inspectModuleFile(const std::string& path) {
  ModuleFileInfo info;
  const auto file = readFile(path);
  if (!file) {
    info.error = "cannot read " + path;
    return info;
  }
  if (file->size() >= 16 && file->read<std::uint32_t>(0) == 0x464C457F) {  // "\x7FELF"
    readElf(*file, info);
    return info;
  }
  if (file->size() >= 64 && file->read<std::uint16_t>(0) == 0x5A4D) {  // "MZ"
    const std::uint32_t header = file->read<std::uint32_t>(0x3C);
    if (file->read<std::uint32_t>(header) == 0x00004550) {  // "PE\0\0"
      readPe(*file, header, info);
      return info;
    }
  }
  info.error = path + " is neither an ELF nor a PE file";
  return info;
}

bool isWindowsModuleFile(const std::string& path) {
  std::ifstream in(host::pathFromUtf8(path), std::ios::binary);
  unsigned char head[64] = {};
  if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return false;
  if (head[0] != 'M' || head[1] != 'Z') return false;
  std::uint32_t header = 0;
  std::memcpy(&header, head + 0x3C, sizeof header);
  unsigned char pe[6] = {};
  in.seekg(header);
  if (!in.read(reinterpret_cast<char*>(pe), sizeof pe)) return false;
  constexpr std::uint16_t kI386 = 0x14C;
  return pe[0] == 'P' && pe[1] == 'E' && pe[2] == 0 && pe[3] == 0 && (pe[4] | (pe[5] << 8)) == kI386;
}

namespace {

// Reads parts of an open file, never past its end.
struct FileParts {
  std::ifstream& in;
  std::uint64_t size;
  std::optional<Bytes> at(std::uint64_t offset, std::uint64_t length) {
    if (offset > size || length > size - offset) return std::nullopt;
    std::vector<unsigned char> data(static_cast<std::size_t>(length));
    in.seekg(static_cast<std::streamoff>(offset));
    if (!in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(length))) return std::nullopt;
    return Bytes(std::move(data));
  }
};

#ifndef _WIN32
std::string elfProblem(FileParts& file) {
  const std::uint64_t size = file.size;
  auto readAt = [&](std::uint64_t offset, std::uint64_t length) { return file.at(offset, length); };
  constexpr bool is64 = sizeof(void*) == 8;
  constexpr std::uint64_t headerSize = is64 ? 64 : 52;
  const auto header = readAt(0, headerSize);
  if (!header || header->read<std::uint32_t>(0) != 0x464C457F) return "no ELF header";
  if (header->read<std::uint8_t>(4) != (is64 ? 2 : 1)) {
    return std::string("an ELF file of the other class (this qymhost loads ") + (is64 ? "64" : "32") + "-bit files)";
  }
  constexpr std::uint16_t kSharedObject = 3;
  if (header->read<std::uint8_t>(5) != 1 || header->read<std::uint16_t>(16) != kSharedObject) {
    return "not a little-endian ELF shared object";
  }
  const std::uint64_t tableAt = is64 ? header->read<std::uint64_t>(0x20) : header->read<std::uint32_t>(0x1C);
  const std::uint16_t entrySize = header->read<std::uint16_t>(is64 ? 0x36 : 0x2A);
  const std::uint16_t entries = header->read<std::uint16_t>(is64 ? 0x38 : 0x2C);
  const std::uint64_t minimumEntry = is64 ? 56 : 32;
  if (entries == 0 || entrySize < minimumEntry) return "an ELF file without program headers";
  const auto table = readAt(tableAt, std::uint64_t{entries} * entrySize);
  if (!table) return "truncated: its program headers end past the end of the file";
  constexpr std::uint32_t kLoad = 1, kDynamic = 2;
  for (std::uint16_t i = 0; i < entries; ++i) {
    const std::uint64_t at = std::uint64_t{i} * entrySize;
    const std::uint32_t type = table->read<std::uint32_t>(at);
    if (type != kLoad && type != kDynamic) continue;
    const std::uint64_t offset = is64 ? table->read<std::uint64_t>(at + 8) : table->read<std::uint32_t>(at + 4);
    const std::uint64_t length = is64 ? table->read<std::uint64_t>(at + 32) : table->read<std::uint32_t>(at + 16);
    if (offset > size || length > size - offset) {
      return "truncated: a segment ends at byte " + std::to_string(offset + length) + ", the file has " +
             std::to_string(size);
    }
  }
  // The section table comes last: where it ends is where the file does.
  const std::uint64_t sectionsAt = is64 ? header->read<std::uint64_t>(0x28) : header->read<std::uint32_t>(0x20);
  const std::uint64_t sectionsEnd = sectionsAt + std::uint64_t{header->read<std::uint16_t>(is64 ? 0x3A : 0x2E)} *
                                                     header->read<std::uint16_t>(is64 ? 0x3C : 0x30);
  if (sectionsAt != 0 && sectionsEnd > size) {
    return "truncated: it is " + std::to_string(size) + " bytes long, its own header says " +
           std::to_string(sectionsEnd);
  }
  return {};
}
#endif

// A 32-bit Windows DLL whose headers and sections lie inside the file.
// (Windows maps a truncated image and fails in a way that says nothing
// ("error 193"), or loads a copy without its last bytes.)
std::string peProblem(FileParts& file) {
  const std::uint64_t size = file.size;
  const auto dos = file.at(0, 64);
  if (!dos) return "only " + std::to_string(size) + " bytes, too short for a Windows DLL's headers";
  const std::uint32_t header = dos->read<std::uint32_t>(0x3C);
  const auto coff = file.at(header, 24);
  if (!coff || coff->read<std::uint32_t>(0) != 0x00004550) return "an MZ file without a PE header inside it";
  constexpr std::uint16_t kI386 = 0x14C, kDll = 0x2000;
  const std::uint16_t machine = coff->read<std::uint16_t>(4);
  if (machine != kI386) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", machine);
    return std::string("a PE file for another processor (machine 0x") + text + "), not a 32-bit x86 DLL";
  }
  if ((coff->read<std::uint16_t>(22) & kDll) == 0) return "a Windows program, not a DLL";
  const std::uint16_t sections = coff->read<std::uint16_t>(6);
  const std::uint16_t optionalSize = coff->read<std::uint16_t>(20);
  const auto optional = file.at(std::uint64_t{header} + 24, optionalSize);
  if (optionalSize < 64 || !optional) return "truncated: its PE optional header ends past the end of the file";
  if (optional->read<std::uint16_t>(0) != 0x10B) return "not a 32-bit PE optional header";
  const std::uint32_t headersSize = optional->read<std::uint32_t>(60);
  if (headersSize > size) {
    return "truncated: it is " + std::to_string(size) + " bytes long, its headers alone take " +
           std::to_string(headersSize);
  }
  const std::uint64_t tableAt = std::uint64_t{header} + 24 + optionalSize;
  const auto table = file.at(tableAt, std::uint64_t{sections} * 40);
  if (sections == 0 || !table) return "truncated: its section table ends past the end of the file";
  for (std::uint16_t i = 0; i < sections; ++i) {
    const std::uint64_t rawSize = table->read<std::uint32_t>(i * 40U + 16);
    const std::uint64_t rawAt = table->read<std::uint32_t>(i * 40U + 20);
    if (rawSize != 0 && rawAt + rawSize > size) {
      std::string name;
      for (int c = 0; c < 8 && table->read<std::uint8_t>(i * 40U + c) != 0; ++c) {
        name.push_back(static_cast<char>(table->read<std::uint8_t>(i * 40U + c)));
      }
      return "truncated: it is " + std::to_string(size) + " bytes long, its section " + "\"" + printableText(name) +
             "\"" + " ends at byte " + std::to_string(rawAt + rawSize);
    }
  }
  return {};
}

}  // namespace

std::string moduleLoadProblem(const std::string& path) {
  std::ifstream in(host::pathFromUtf8(path), std::ios::binary | std::ios::ate);
  if (!in) return "it cannot be read";
  FileParts file{in, static_cast<std::uint64_t>(in.tellg())};
  const auto magic = file.at(0, 4);
  const bool elf = magic && magic->read<std::uint32_t>(0) == 0x464C457F;
  const bool mz = magic && magic->read<std::uint16_t>(0) == 0x5A4D;
#ifdef _WIN32
  if (elf) return "an ELF file, which Windows does not load";
  if (mz) return peProblem(file);
#else
  if (elf) return elfProblem(file);
  if (mz) {
    const std::string problem = peProblem(file);
    return problem.empty() ? "a Windows module file, which this qymhost hands to qymhost.exe only when it is a "
                             "32-bit DLL"
                           : problem;
  }
#endif
  if (file.size < 64) return "only " + std::to_string(file.size) + " bytes, too short for a module's headers";
  return "neither an ELF shared object nor a Windows DLL";
}

std::string windowsModuleProblem(const std::string& path) {
  std::ifstream in(host::pathFromUtf8(path), std::ios::binary | std::ios::ate);
  if (!in) return "it cannot be read";
  FileParts file{in, static_cast<std::uint64_t>(in.tellg())};
  return peProblem(file);
}

ModuleFormat nativeModuleFormat() {
#ifdef _WIN32
  return sizeof(void*) == 4 ? ModuleFormat::Pe32 : ModuleFormat::Pe64;
#else
  return sizeof(void*) == 4 ? ModuleFormat::Elf32 : ModuleFormat::Elf64;
#endif
}

}  // namespace qym::cli
