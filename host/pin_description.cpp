#include "host/pin_description.h"

namespace qym::host {

std::vector<std::string> listEntries(const std::string& listText) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  while (start <= listText.size() && !listText.empty()) {
    const std::size_t comma = listText.find(',', start);
    std::string entry = listText.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const std::size_t equals = entry.find('=');
    if (equals != std::string::npos) entry.resize(equals);
    entries.push_back(entry);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return entries;
}

}  // namespace qym::host
