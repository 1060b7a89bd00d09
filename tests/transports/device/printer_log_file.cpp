/*
 * Polls a log that is still being written, reading it from the start on each round until enough
 * whole lines are there or the deadline passes.
 */
#include "printer_log_file.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace zirori::device_test {

std::vector<std::string> LogLines(const std::string& path, std::size_t count, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    std::vector<std::string> lines;
    std::string text = content.str();
    // A line still being written has no newline yet: it is left for later.
    for (std::size_t end; (end = text.find('\n')) != std::string::npos; text.erase(0, end + 1)) {
      lines.push_back(text.substr(0, end));
    }
    // Checked after a read, so a timeout of 0 still reads once; a file that cannot be opened yet
    // counts as no lines.
    if (lines.size() >= count || std::chrono::steady_clock::now() >= deadline) return lines;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace zirori::device_test
