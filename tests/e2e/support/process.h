// Child processes and the environment for the end-to-end tests, with one
// implementation per platform.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zirori::e2e {

// ".exe" on Windows, empty elsewhere.
extern const char* const kExecutableSuffix;

void SetEnvironment(const std::string& name, const std::string& value);
void UnsetEnvironment(const std::string& name);
// The value, or an empty string when unset.
std::string GetEnvironment(const std::string& name);

// A child started with its standard output and error sent to files.
class Child {
 public:
  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  Child(const Child&) = delete;
  ~Child();
  // Starts `program` with `arguments`; false when it could not be started.
  bool Start(const std::string& program, const std::vector<std::string>& arguments, const std::string& stdout_file,
             const std::string& stderr_file);
  // Waits for the end and returns the exit status (-1 when it cannot be had).
  int Wait();

 private:
  std::intptr_t handle_ = -1;
};

// Reads a whole file, letting other processes rename over it meanwhile.
// Returns false when it cannot be opened.
bool ReadShared(const std::string& path, std::string* content);

}  // namespace zirori::e2e
